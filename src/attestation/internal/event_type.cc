#include "attestation/internal/event_type.h"

#include <string_view>

#include "base/format.h"

namespace attestation::internal {
namespace {

struct TypeName {
  std::uint32_t code;
  std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {0x00000000, "Preboot Cert"},
    {0x00000001, "POST Code"},
    {0x00000002, "Unused"},
    {0x00000003, "No Action"},
    {0x00000004, "Separator"},
    {0x00000005, "Action"},
    {0x00000006, "Event Tag"},
    {0x00000007, "S-CRTM Contents"},
    {0x00000008, "S-CRTM Version"},
    {0x00000009, "CPU Microcode"},
    {0x0000000A, "Platform Config Flags"},
    {0x0000000B, "Table of Devices"},
    {0x0000000C, "Compact Hash"},
    {0x0000000D, "IPL"},
    {0x0000000E, "IPL Partition Data"},
    {0x0000000F, "Non-Host Code"},
    {0x00000010, "Non-HostConfig"},
    {0x00000011, "Non-Host Info"},
    {0x00000012, "Omit Boot Device Events"},
    {0x80000000, "EFI Event Base"},
    {0x80000001, "EFI Variable Driver Config"},
    {0x80000002, "EFI Variable Boot"},
    {0x80000003, "EFI Boot Services Application"},
    {0x80000004, "EFI Boot Services Driver"},
    {0x80000005, "EFI Runtime Services Driver"},
    {0x80000006, "EFI GPT Event"},
    {0x80000007, "EFI Action"},
    {0x80000008, "EFI Platform Firmware Blob"},
    {0x80000009, "EFI Handoff Tables"},
    {0x80000010, "EFI H-CRTM Event"},
    {0x800000E0, "EFI Variable Authority"},
};

const TypeName* Find(std::uint32_t code) {
  for (const auto& row : kTypeNames) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::string EventType::String() const {
  const TypeName* row = Find(value);
  return row ? std::string(row->name) : base::Sprintf("EventType(0x%x)", value);
}

base::Result<EventType> UntrustedParseEventType(std::uint32_t value) {
  if (Find(value) == nullptr) return base::Fail(base::Errorf("unknown event type %#x", value));
  return EventType{value};
}

}  // namespace attestation::internal
