// The secure session agent's address as the VM metadata server provisions it (its mutual-TLS
// auto-configuration), asked at most once an hour per process.
//
// The answer of "instance/platform-security/auto-mtls-configuration" is a JSON object whose
// member "ssa" holds "plaintext_address" and "mtls_address". A failed query, an answer that is
// not JSON or one without "ssa" is logged on standard error and counts as "no agent" for the
// next hour, like a good answer counts for its hour. Nothing here ever fails a construction.
//
// Thread-safe: concurrent callers wait for the one query in progress (it runs under the lock).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace cloud::transport::internal {

// Reads the metadata value of `path`; by default the metadata client's shared default client.
using MTLSConfigFetch = std::function<base::Result<std::string>(const base::ContextPtr& ctx, std::string_view path)>;

// The metadata path of the auto-configuration.
inline constexpr std::string_view kMTLSConfigPath = "instance/platform-security/auto-mtls-configuration";

// The agent's plaintext address, or "" when no agent is available.
std::string GetSSAAddress();

// Puts `fetch` (null: the metadata client's) and `clock` (which the hour is measured on, and
// which the query's context carries) in force while it lives, each time starting from nothing
// asked yet; then the ones before.
// REQUIRES: made and destroyed while no GetSSAAddress runs, in nested order.
class ScopedMTLSConfigFetch {
 public:
  explicit ScopedMTLSConfigFetch(MTLSConfigFetch fetch, std::shared_ptr<const base::Clock> clock = base::RealClock());
  ~ScopedMTLSConfigFetch();
  ScopedMTLSConfigFetch(const ScopedMTLSConfigFetch&) = delete;
  ScopedMTLSConfigFetch& operator=(const ScopedMTLSConfigFetch&) = delete;

 private:
  MTLSConfigFetch previous_fetch_;
  std::shared_ptr<const base::Clock> previous_clock_;
};

}  // namespace cloud::transport::internal
