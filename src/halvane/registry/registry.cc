/*
 * Holds the start-up state in one atomic word, which counts as started only at exactly 1.
 */
#include "halvane/registry/registry.h"

#include <atomic>

namespace halvane::registry {
namespace {

std::atomic<int> start_state{0};

}  // namespace

bool Initialized() { return start_state.load(std::memory_order_relaxed) == 1; }

void SetInitializedForTest(bool started) { start_state.store(started ? 1 : 0); }

}  // namespace halvane::registry
