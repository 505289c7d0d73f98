// The registry of exported variables: names unique for the life of the process, kept in
// registration order.
//
//   static debug::varz::Int errors;
//   debug::varz::Publish("rpc-binary-log-errors", errors);
//
// Variables are never removed. Readers take a copy of the entries under the read lock and
// render them outside it, so a slow page client never holds back Publish. Safe from any thread.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "debug/varz/var.h"

namespace debug::varz {

class Registry {
 public:
  // Registers `v` under `name`.
  // REQUIRES: `v` lives until the process ends. A name registered before ends the process
  // with the FATAL line "Reuse of varz name:<name>".
  void Publish(std::string_view name, const Var& v);
  // The variable registered under `name`, or null.
  const Var* Find(std::string_view name) const;
  // Every entry, in registration order.
  std::vector<KeyValue> Entries() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, const Var*, std::less<>> by_name_;  // guarded by mu_
  std::vector<KeyValue> ordered_;                           // guarded by mu_
};

// The process's registry, created at start-up.
Registry& DefaultRegistry();

// Registers `v` under `name` in the process's registry (see Registry::Publish).
void Publish(std::string_view name, const Var& v);

}  // namespace debug::varz
