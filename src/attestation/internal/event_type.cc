/*
 * Maps event type codes to their names through one constant table. FindEventType is the single
 * lookup: String uses it to print a code and falls back to the number, while
 * UntrustedParseEventType uses it to refuse codes that have no row. Adding a row therefore changes
 * both what prints by name and what is accepted.
 */
#include "attestation/internal/event_type.h"

#include "base/format.h"

namespace attestation::internal {
namespace {

// The search takes the first row that matches, so codes must be unique; their order does not
// matter. The codes have gaps: 0x8000000A to 0x8000000F lie between two rows and are unknown. The
// texts are output that tests compare exactly, such as "Non-HostConfig" for 0x10.
constexpr EventTypeNames kEventTypes[] = {
    {0x00000000, "EV_PREBOOT_CERT", "Preboot Cert"},
    {0x00000001, "EV_POST_CODE", "POST Code"},
    {0x00000002, "EV_UNUSED", "Unused"},
    {0x00000003, "EV_NO_ACTION", "No Action"},
    {0x00000004, "EV_SEPARATOR", "Separator"},
    {0x00000005, "EV_ACTION", "Action"},
    {0x00000006, "EV_EVENT_TAG", "Event Tag"},
    {0x00000007, "EV_S_CRTM_CONTENTS", "S-CRTM Contents"},
    {0x00000008, "EV_S_CRTM_VERSION", "S-CRTM Version"},
    {0x00000009, "EV_CPU_MICROCODE", "CPU Microcode"},
    {0x0000000A, "EV_PLATFORM_CONFIG_FLAGS", "Platform Config Flags"},
    {0x0000000B, "EV_TABLE_OF_DEVICES", "Table of Devices"},
    {0x0000000C, "EV_COMPACT_HASH", "Compact Hash"},
    {0x0000000D, "EV_IPL", "IPL"},
    {0x0000000E, "EV_IPL_PARTITION_DATA", "IPL Partition Data"},
    {0x0000000F, "EV_NONHOST_CODE", "Non-Host Code"},
    {0x00000010, "EV_NONHOST_CONFIG", "Non-HostConfig"},
    {0x00000011, "EV_NONHOST_INFO", "Non-Host Info"},
    {0x00000012, "EV_OMIT_BOOT_DEVICE_EVENTS", "Omit Boot Device Events"},
    {0x80000000, "EV_EFI_EVENT_BASE", "EFI Event Base"},
    {0x80000001, "EV_EFI_VARIABLE_DRIVER_CONFIG", "EFI Variable Driver Config"},
    {0x80000002, "EV_EFI_VARIABLE_BOOT", "EFI Variable Boot"},
    {0x80000003, "EV_EFI_BOOT_SERVICES_APPLICATION", "EFI Boot Services Application"},
    {0x80000004, "EV_EFI_BOOT_SERVICES_DRIVER", "EFI Boot Services Driver"},
    {0x80000005, "EV_EFI_RUNTIME_SERVICES_DRIVER", "EFI Runtime Services Driver"},
    {0x80000006, "EV_EFI_GPT_EVENT", "EFI GPT Event"},
    {0x80000007, "EV_EFI_ACTION", "EFI Action"},
    {0x80000008, "EV_EFI_PLATFORM_FIRMWARE_BLOB", "EFI Platform Firmware Blob"},
    {0x80000009, "EV_EFI_HANDOFF_TABLES", "EFI Handoff Tables"},
    {0x80000010, "EV_EFI_HCRTM_EVENT", "EFI H-CRTM Event"},
    {0x800000E0, "EV_EFI_VARIABLE_AUTHORITY", "EFI Variable Authority"},
};

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const EventTypeNames* FindEventType(std::uint32_t code) {
  for (const auto& row : kEventTypes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// An EventType can be built from any number without the check below, so unknown codes must print
// too: 0x1234 gives "EventType(0x1234)", without zero padding.
std::string EventType::String() const {
  const EventTypeNames* row = FindEventType(value);
  return row ? std::string(row->descriptive_name) : base::Sprintf("EventType(0x%x)", value);
}

base::Result<EventType> UntrustedParseEventType(std::uint32_t value) {
  if (FindEventType(value) == nullptr) return base::Fail(base::Errorf("unknown event type %#x", value));
  return EventType{value};
}

}  // namespace attestation::internal
