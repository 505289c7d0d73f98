// Start-up steps of the binary logging of calls.
#include <chrono>
#include <memory>
#include <thread>

#include "base/flag/flag.h"
#include "base/registry/registry.h"
#include "rpc/binarylog/binarylog_hook.h"
#include "rpc/binarylog/binarylog_process.h"
#include "rpc/binarylog/binarylog_size.h"
#include "rpc/binarylog/binarylog_type.h"
#include "rpc/core/internal/startup_steps.h"
#include "rpc/core/options.h"
#include "rpc/core/options_declarer.h"
#include "rpc/wire/payload_size_hooks.h"

namespace rpc::internal {
namespace {

constexpr std::chrono::seconds kPeriodicFlush{60};

}  // namespace

// The entry types that records point to are compile-time constants here; nothing to make.
void MakeBinaryLogEntryTypes() {}

void StartBinaryLogQueue() { StartProcessBinaryLogQueue(); }

void DeclareLogFullMessagesOption() {
  // The value lives for the process; the registry must not delete it.
  base::flag::Var(std::shared_ptr<base::flag::Value>(&BinaryLogFullMessages(), [](base::flag::Value*) {}),
                  kOptionsDeclarer, "rpc_log_full_messages", "sets rpc.BinaryLogFullMessages");
}

void RegisterBinaryLogFlush() { halvane::registry::OnFlush(flushBinaryLog); }

// The payload-size hook and the per-call hook take the first places of their lists; the periodic
// flush starts when the full start-up routine completes with binary logging on.
void RegisterBinaryLogHooks() {
  AppendPayloadSizeHook(logSize);
  AppendCallHook(binaryLogHook);
  halvane::registry::RegisterInit([] {
    if (!RuntimeOptions().binarylog.Load()) return;
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(kPeriodicFlush);
        flushBinaryLog();
      }
    }).detach();
  });
}

}  // namespace rpc::internal
