// Start-up steps of the binary logging of calls; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void MakeBinaryLogEntryTypes() {}
void StartBinaryLogQueue() {}
void DeclareLogFullMessagesOption() {}
void RegisterBinaryLogFlush() {}
void RegisterBinaryLogHooks() {}

}  // namespace rpc::internal
