// Test support: captures the lines written to gRPC's logger at a chosen verbosity.
//
// gRPC keeps one log function per process and offers no way back to its default, so the first
// capture installs a function for the rest of the test process: it records while a capture is
// active and otherwise writes the line to standard error itself. One capture at a time.
#pragma once

#include <grpc/support/log.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/transport/ssa/grpclog/grpclog.h"

namespace cloud::transport::ssa::grpclog {

class LogCapture {
 public:
  // Captures at `verbosity` (GPR_LOG_SEVERITY_DEBUG shows verbose lines too).
  explicit LogCapture(gpr_log_severity verbosity = GPR_LOG_SEVERITY_DEBUG) {
    InfoEnabled();  // gRPC's own setting is read first, so it does not override the one below
    previous_ = gpr_should_log(GPR_LOG_SEVERITY_DEBUG)  ? GPR_LOG_SEVERITY_DEBUG
                : gpr_should_log(GPR_LOG_SEVERITY_INFO) ? GPR_LOG_SEVERITY_INFO
                                                         : GPR_LOG_SEVERITY_ERROR;
    static std::once_flag installed;
    std::call_once(installed, [] { gpr_set_log_function(&Record); });
    {
      std::lock_guard lock(Mu());
      Active() = true;
      Lines().clear();
    }
    gpr_set_log_verbosity(verbosity);
  }
  ~LogCapture() {
    gpr_set_log_verbosity(previous_);
    std::lock_guard lock(Mu());
    Active() = false;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages written so far, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(Mu());
    return Lines();
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static bool& Active() {
    static bool active = false;
    return active;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(gpr_log_func_args* args) {
    std::lock_guard lock(Mu());
    if (Active()) {
      Lines().emplace_back(args->message);
    } else {
      std::fprintf(stderr, "%s %s:%d] %s\n", gpr_log_severity_string(args->severity), args->file, args->line,
                   args->message);
    }
  }

  gpr_log_severity previous_;
};

}  // namespace cloud::transport::ssa::grpclog
