// The gRPC library's logger, as the secure-session-agent code writes to it.
//
// Lines go to gRPC's own logger (gpr_log), which filters them by the environment variable
// GRPC_VERBOSITY, read once by gRPC: info lines (Infof) are written at GRPC_VERBOSITY=INFO or
// DEBUG, verbose lines (VInfof, the level-1 lines) only at DEBUG. Both are written with
// severity INFO, tagged with the caller's file and line, and formatted (base/format.h) only when
// they will be written. By default (GRPC_VERBOSITY unset, meaning ERROR) neither appears.
// Nothing secret may be passed to these lines: they reach standard error as they are.
//
// Safe from any thread.
#pragma once

#include <source_location>
#include <string_view>

#include "base/format.h"
#include "base/log/args.h"

namespace cloud::transport::ssa::grpclog {

// True when gRPC's logger writes info lines.
bool InfoEnabled();
// True when it writes verbose lines too (GRPC_VERBOSITY=DEBUG).
bool VerboseEnabled();
// Writes `text` as one info line for `where`.
void Write(const std::source_location& where, std::string_view text);

template <class... A>
void Infof(base::log::FormatAt format, const A&... args) {
  if (InfoEnabled()) Write(format.where, base::Sprintf(format.text, args...));
}

template <class... A>
void VInfof(base::log::FormatAt format, const A&... args) {
  if (VerboseEnabled()) Write(format.where, base::Sprintf(format.text, args...));
}

}  // namespace cloud::transport::ssa::grpclog
