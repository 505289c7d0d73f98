/*
 * Keeps the decoded-size bound in one relaxed atomic: each read takes the value in force at that
 * moment and orders no other memory.
 */
#include "rpc/core/payload_ceiling.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "base/status/status.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

constexpr std::size_t kDefaultCeiling = std::size_t{256} << 20;
constexpr std::size_t kMaxCeiling = 0x7FFFFFFF;

std::atomic<std::size_t>& Ceiling() {
  static std::atomic<std::size_t> ceiling{kDefaultCeiling};
  return ceiling;
}

}  // namespace

std::size_t DecodedPayloadCeiling() { return Ceiling().load(std::memory_order_relaxed); }

void SetDecodedPayloadCeilingForTest(std::size_t bytes) {
  // Zero selects the default, 256 << 20 = 268435456; anything above 0x7FFFFFFF is cut to it, so
  // the stored ceiling is at least 1.
  Ceiling().store(bytes == 0 ? kDefaultCeiling : std::min(bytes, kMaxCeiling), std::memory_order_relaxed);
}

base::Error DecodedPayloadTooLarge() {
  return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable,
                              base::Sprintf("rpc: decompressed payload exceeds %d bytes", DecodedPayloadCeiling()))
      .Err();
}

}  // namespace rpc
