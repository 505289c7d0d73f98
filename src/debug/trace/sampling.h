// The sampling arithmetic of spans: the mask bits, the time bucket of a root span, the
// threshold a trace id is compared with, the hash-based (fingerprint) test and the initiator id
// a process stamps on the spans it makes traced. Pure functions but OwnInitiatorID, which reads
// two options; any thread.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace debug::trace {

inline constexpr std::uint32_t kMaskSampled = 0x1;
inline constexpr std::uint32_t kMaskForced = 0x2;
inline constexpr std::uint32_t kMaskSkeletal = 0x10;
inline constexpr std::uint32_t kMaskDebugLog = 0x4000;
inline constexpr std::uint32_t kMaskSpeculative = 0x8000;
inline constexpr std::uint32_t kMaskTimeBucket = 0xFF000000;
// Traced: sampled or speculative. Traced of any kind: skeletal sampling counts too.
inline constexpr std::uint32_t kMaskTraced = kMaskSampled | kMaskSpeculative;
inline constexpr std::uint32_t kMaskTracedAnyKind = kMaskTraced | kMaskSkeletal;

// Bit 33 marks the process that decided to trace, bit 37 the choice for query-cost annotations.
inline constexpr std::uint64_t kInitiatorBit = 0x200000000;
inline constexpr std::uint64_t kQueryCostBit = 0x2000000000;
inline constexpr std::uint64_t kOwnInitiatorID = 0x403FFFFFFFF;
inline constexpr std::uint64_t kOwnQueryCostInitiatorID = 0x423FFFFFFFF;

// The mask's time-bucket byte for `now`: 1 + ((Unix seconds / 900) mod 240) in the top byte, one
// value per 15 minutes, repeating every 60 hours.
std::uint32_t TimeBucketMask(base::TimePoint now);

// The largest trace id that a period passes: 0 for 0, all ones up to 1, else 2^64 / period
// (all ones where that does not fit).
std::uint64_t Threshold(double period);

// The hash-based test of `id` against `period`: false below 1, else whether the 64-bit mix of
// (id, 0xE08C1D668B756F82, 0x2B992DDFA23249D6) lands below (2^64 - 1) / period.
bool FingerprintTest(std::uint64_t id, std::int64_t period);

// kOwnQueryCostInitiatorID when talvex_add_annotations_to_skiro is on and `trace_id` passes the
// fingerprint test of talvex_skiro_proto_inverse_probability, else kOwnInitiatorID.
std::uint64_t OwnInitiatorID(std::uint64_t trace_id);

}  // namespace debug::trace
