// The package-level state of the metadata client: the on-VM answer of the shared default client
// and the values fetched once per process. Each is built on first use and never destroyed; the
// test library (metadata/testing) resets them. Thread-safe: each has its own mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace cloud::auth::metadata {
class Client;
}

namespace cloud::auth::metadata::internal {

// A metadata path whose first successful answer is kept for the life of the process.
class CachedValue {
 public:
  CachedValue(std::string path, bool trim) : path_(std::move(path)), trim_(trim) {}
  // The kept value, or a read through `client`; only a success is kept. The mutex is held
  // across the read, so concurrent callers wait for one another.
  base::Result<std::string> Get(const Client& client, const base::ContextPtr& ctx);
  void Reset();

 private:
  const std::string path_;
  const bool trim_;
  std::mutex mu_;
  std::optional<std::string> value_;  // guarded by mu_
};

CachedValue& ProjectIDValue();
CachedValue& NumericProjectIDValue();
CachedValue& InstanceIDValue();

// The package-level on-VM answer, computed at most once.
struct OnVMAnswer {
  std::mutex mu;  // held across the probe
  std::optional<bool> answer;  // guarded by mu
};
OnVMAnswer& PackageOnVM();

}  // namespace cloud::auth::metadata::internal
