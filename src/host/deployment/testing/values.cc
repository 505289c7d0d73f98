/*
 * Keeps one pointer to the values in force; each scope publishes its own copy and at its end puts
 * back the pointer it found, so scopes nest like a stack.
 */
#include "host/deployment/testing/values.h"

#include <atomic>

namespace host::deployment {
namespace {
std::atomic<const Values*> current{nullptr};
}  // namespace

// Resolves the weak reference in deployment.cc.
const Values* OverrideForTesting() { return current.load(std::memory_order_acquire); }

namespace testing {

ScopedValues::ScopedValues(Values values) : values_(std::move(values)), previous_(current.load()) {
  current.store(&values_, std::memory_order_release);
}

ScopedValues::~ScopedValues() { current.store(previous_, std::memory_order_release); }

}  // namespace testing
}  // namespace host::deployment
