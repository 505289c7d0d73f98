// The UEFI side's EventType: the same 32-bit TCG codes as attestation::EventType, printing as
// short descriptive names ("EFI Variable Boot") for Secure Boot messages, and the strict check
// that a code from the log is one of the known types.
//
// Pure functions over a fixed table; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace attestation::internal {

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
