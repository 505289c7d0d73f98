/*
 * Parses the built-in BitfieldMasks record once and shares the result for the life of the process.
 * Masks runs Init itself, so callers need no set-up order.
 */
#include "privacy/bitfieldmasksloader/bitfieldmasksloader.h"

#include <array>
#include <mutex>

#include "base/format.h"
#include "base/panic.h"

namespace privacy::bitfieldmasksloader {
namespace {

// maybe_apply_defaults_logical_or_mask: bits 12, 20, 21, 22, 29, 31, 32, 33, 36 and 37;
// request_level_propagation_mask: bits 25 and 26.
constexpr std::array<unsigned char, 13> kBuiltInMasks = {0x0a, 0x05, 0x00, 0x10, 0x70, 0xa0, 0x33,
                                                         0x12, 0x04, 0x00, 0x00, 0x00, 0x06};

// Written inside call_once, so any thread that has returned from Init may read it without a lock.
const BitfieldMasks* masks = nullptr;  // set once by Init

}  // namespace

base::Result<BitfieldMasks> ParseMasks(std::string_view record) {
  BitfieldMasks parsed;
  if (!parsed.ParseFromArray(record.data(), static_cast<int>(record.size()))) {
    return std::unexpected(base::Error("invalid wire-format data"));
  }
  return parsed;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::Result<BitfieldMasks> parsed =
        ParseMasks(std::string_view(reinterpret_cast<const char*>(kBuiltInMasks.data()), kBuiltInMasks.size()));
    // An error must not get past this line, since the next one dereferences the result.
    if (!parsed) base::Panic(base::Sprintf("Failed to unmarshal bitfield masks: %v", parsed.error()));
    // Never deleted, so references from Masks stay valid through exit.
    masks = new BitfieldMasks(std::move(*parsed));
  });
}

const BitfieldMasks& Masks() {
  Init();
  return *masks;
}

}  // namespace privacy::bitfieldmasksloader
