// This process's server id: a random 64-bit value drawn once at start-up and sent in the
// server_id field of responses, so that a client can tell two server processes apart.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/clock.h"

namespace rpc {

// The id drawn by rpc::Init(); 0 before. Any thread.
std::uint64_t ServerID();

// Fills its argument with random bytes; false when the source fails.
using RandomSource = std::function<bool(std::span<std::uint8_t> out)>;
// The system's source (base::rand::SystemBytes).
bool KernelRandom(std::span<std::uint8_t> out);

// Eight bytes of `random` read as a big-endian number, or, when the source fails, `clock`'s
// current time in nanoseconds since 1970-01-01 UTC.
std::uint64_t NewServerID(const RandomSource& random, const base::Clock& clock);

namespace internal {
// Draws the id from the kernel's source and the real clock. Start-up thread, once.
void DrawServerID();
}  // namespace internal

}  // namespace rpc
