// Test-only substitution of the host deployment values, so that tests can check that code follows
// the values rather than their texts. Only test targets link this library; a program without it has no way to change
// the values.
#pragma once

#include "host/deployment/deployment.h"

namespace host::deployment::testing {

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

}  // namespace host::deployment::testing
