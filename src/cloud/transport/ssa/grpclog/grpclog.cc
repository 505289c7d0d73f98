#include "cloud/transport/ssa/grpclog/grpclog.h"

#include <grpc/support/log.h>

#include <mutex>
#include <string>

namespace cloud::transport::ssa::grpclog {
namespace {

// gRPC reads GRPC_VERBOSITY when it starts; until then its logger drops every line. Lines of
// this code can come before any channel exists, so the setting is read here first (a later
// read by gRPC keeps what was read, and a verbosity a program set stays as it was set).
void ReadVerbosity() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_log_verbosity_init(); });
}

}  // namespace

bool InfoEnabled() {
  ReadVerbosity();
  return gpr_should_log(GPR_LOG_SEVERITY_INFO) != 0;
}

bool VerboseEnabled() {
  ReadVerbosity();
  return gpr_should_log(GPR_LOG_SEVERITY_DEBUG) != 0;
}

void Write(const std::source_location& where, std::string_view text) {
  gpr_log_message(where.file_name(), static_cast<int>(where.line()), GPR_LOG_SEVERITY_INFO,
                  std::string(text).c_str());
}

}  // namespace cloud::transport::ssa::grpclog
