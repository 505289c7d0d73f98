// EventType: the 32-bit TCG event type of an event-log record, printing as its TCG name
// ("EV_SEPARATOR") or, for a code without one, as "EventType(0x%08x)".
//
// A plain value; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace attestation {

struct EventType {
  std::uint32_t value = 0;

  std::string String() const;
  friend bool operator==(EventType a, EventType b) { return a.value == b.value; }
  friend bool operator!=(EventType a, EventType b) { return a.value != b.value; }
};

inline constexpr EventType kEvPrebootCert{0x00000000};
inline constexpr EventType kEvNoAction{0x00000003};
inline constexpr EventType kEvSeparator{0x00000004};
inline constexpr EventType kEvAction{0x00000005};
inline constexpr EventType kEvIPL{0x0000000D};
inline constexpr EventType kEvEFIVariableDriverConfig{0x80000001};
inline constexpr EventType kEvEFIVariableBoot{0x80000002};
inline constexpr EventType kEvEFIBootServicesApplication{0x80000003};
inline constexpr EventType kEvEFIBootServicesDriver{0x80000004};
inline constexpr EventType kEvEFIRuntimeServicesDriver{0x80000005};
inline constexpr EventType kEvEFIAction{0x80000007};
inline constexpr EventType kEvEFIVariableAuthority{0x800000E0};

}  // namespace attestation
