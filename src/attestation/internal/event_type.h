// The table of the 31 TCG event types with both their names, and the UEFI side's EventType: the
// same 32-bit codes as attestation::EventType, printing as short descriptive names ("EFI
// Variable Boot") for Secure Boot messages, and the strict check that a code from the log is one
// of the known types.
//
// Pure functions over a fixed table; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace attestation::internal {

// One known event type: its code, its TCG name ("EV_EFI_ACTION", the text of
// attestation::EventType) and its descriptive name ("EFI Action", the text of this EventType).
struct EventTypeNames {
  std::uint32_t code;
  std::string_view tcg_name;
  std::string_view descriptive_name;
};

// The row of a known code, or null.
const EventTypeNames* FindEventType(std::uint32_t code);

struct EventType {
  std::uint32_t value = 0;

  // The descriptive name, or "EventType(0x%x)" for a code outside the table.
  std::string String() const;
  friend bool operator==(EventType a, EventType b) { return a.value == b.value; }
};

// Accepts exactly the known TCG event types; any other fails with "unknown event type %#x".
base::Result<EventType> UntrustedParseEventType(std::uint32_t value);

inline constexpr EventType kSeparator{0x00000004};
inline constexpr EventType kEFIVariableDriverConfig{0x80000001};
inline constexpr EventType kEFIBootServicesDriver{0x80000004};
inline constexpr EventType kEFIAction{0x80000007};
inline constexpr EventType kEFIVariableAuthority{0x800000E0};

}  // namespace attestation::internal
