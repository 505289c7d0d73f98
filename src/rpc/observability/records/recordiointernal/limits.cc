/*
 * Builds the shared error and the padding run once, on first use or through Init. Both are heap
 * objects that are never deleted, so references to them stay valid even while other static objects
 * are being destroyed at exit.
 */
#include "rpc/observability/records/recordiointernal/limits.h"

#include "base/format.h"
#include "rpc/observability/records/recordiointernal/buffer_pools.h"

namespace rpc::observability::records::recordiointernal {

const base::Error& ErrRecordTooLarge() {
  static const auto* err = new base::Error(
      base::Sprintf("recordio: record too large (max record size is %d)", MaxRecordSize));
  return *err;
}

const std::array<std::uint8_t, kPaddingRunLength>& PaddingRun() {
  static const auto* run = [] {
    auto* bytes = new std::array<std::uint8_t, kPaddingRunLength>;
    bytes->fill(kPaddingByte);
    return bytes;
  }();
  return *run;
}

void Init() {
  (void)ErrRecordTooLarge();
  (void)PaddingRun();
  (void)DefaultBufferPools();
}

}  // namespace rpc::observability::records::recordiointernal
