// Test support: sets (or, with nullopt, removes) an environment variable while it lives, and
// puts back what was there. Tests of one process only; not for use beside other threads that
// read the environment.
#pragma once

#include <optional>
#include <string>

#include "base/env.h"

namespace cloud::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = base::LookupEnv(name);
    if (value) {
      base::SetEnv(name, *value);
    } else {
      base::UnsetEnv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      base::SetEnv(name_.c_str(), *old_);
    } else {
      base::UnsetEnv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace cloud::testing
