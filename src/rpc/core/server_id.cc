/*
 * Draws the process's id from random bytes, or from the clock when they can't be had, and holds it
 * in one atomic that reads 0 until DrawServerID stores to it.
 */
#include "rpc/core/server_id.h"

#include <array>
#include <atomic>
#include <chrono>

#include "base/rand/rand.h"

namespace rpc {
namespace {

std::atomic<std::uint64_t>& Drawn() {
  static auto* id = new std::atomic<std::uint64_t>(0);
  return *id;
}

}  // namespace

std::uint64_t ServerID() { return Drawn().load(std::memory_order_acquire); }

// SystemBytes yields a true value on failure, hence the negation.
bool KernelRandom(std::span<std::uint8_t> out) { return !base::rand::SystemBytes(out); }

std::uint64_t NewServerID(const RandomSource& random, const base::Clock& clock) {
  std::array<std::uint8_t, 8> bytes{};
  if (random(bytes)) {
    std::uint64_t id = 0;
    // Shifts before it ors: 0x01 then 0x02 gives 0x0102, so the first byte ends up highest.
    for (std::uint8_t b : bytes) id = id << 8 | b;
    return id;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count());
}

namespace internal {

void DrawServerID() { Drawn().store(NewServerID(KernelRandom, *base::RealClock()), std::memory_order_release); }

}  // namespace internal
}  // namespace rpc
