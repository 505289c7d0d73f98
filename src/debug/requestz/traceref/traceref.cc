/*
 * Keeps dead mark, count and generation in one atomic word, so that a late Ref and the final Unref
 * are settled by the order of their changes to it.
 */
#include "debug/requestz/traceref/traceref.h"

#include "base/format.h"

namespace debug::requestz::traceref {
namespace {

constexpr std::uint32_t kDead = 1;
constexpr std::uint32_t kOneRef = 2;
constexpr std::uint32_t kLowMask = 0xffff;
constexpr int kGenShift = 16;

}  // namespace

bool Count::FirstRef() { return (state_.fetch_add(kOneRef, std::memory_order_acq_rel) & kLowMask) == 0; }

bool Count::Ref() { return (state_.fetch_add(kOneRef, std::memory_order_acq_rel) & kDead) == 0; }

std::pair<bool, Key> Count::Unref() {
  std::uint32_t v = state_.fetch_sub(kOneRef, std::memory_order_acq_rel) - kOneRef;
  if ((v & kLowMask) != 0) return {false, Key{}};
  const std::uint32_t gen = v >> kGenShift;
  // Fails if the word has changed since the subtraction, for instance by a Ref, whose holder then
  // has the release to do.
  const bool released = state_.compare_exchange_strong(v, (gen << kGenShift) | kDead, std::memory_order_acq_rel);
  return {released, Key{gen}};
}

// The store also wipes what failed Refs added. Generation 0xffff is followed by 0, as the carry is
// shifted out.
void Count::Cycle(Key key) { state_.store((key.gen + 1) << kGenShift, std::memory_order_release); }

std::string Count::String() const {
  return base::Sprintf("traceref.Count(%d)", state_.load(std::memory_order_acquire));
}

std::uint32_t Count::TestOnlyRefs() const { return state_.load(std::memory_order_acquire) & kLowMask; }

std::uint32_t Count::Generation() const { return state_.load(std::memory_order_acquire) >> kGenShift; }

}  // namespace debug::requestz::traceref
