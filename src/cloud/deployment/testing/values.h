// Test-only substitution of the deployment values, so that tests point the cloud libraries at
// local servers. Only test targets link this library; a program without it has no way to change
// the values.
#pragma once

#include "cloud/deployment/deployment.h"

namespace cloud::deployment::testing {

// Makes Get() return `values` for as long as it lives, then the values in force before.
// REQUIRES: made and destroyed on one thread, in nested order, while no other thread reads the
// values.
class ScopedValues {
 public:
  explicit ScopedValues(Values values);
  ~ScopedValues();
  ScopedValues(const ScopedValues&) = delete;
  ScopedValues& operator=(const ScopedValues&) = delete;

 private:
  Values values_;
  const Values* previous_;
};

}  // namespace cloud::deployment::testing
