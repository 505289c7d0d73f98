// The appliance's measured-boot event log: the events its (simulated) firmware measures, the
// TCG crypto-agile log that records them, and the PCR values that extending them from zero
// gives. Written here from the TCG PC Client Platform Firmware Profile, independently of the
// tool's log reader.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "crypto/digest.h"

namespace appliance {

// TCG event types the appliance's firmware logs.
inline constexpr std::uint32_t kEvNoAction = 0x3;
inline constexpr std::uint32_t kEvSeparator = 0x4;
inline constexpr std::uint32_t kEvSCrtmVersion = 0x8;
inline constexpr std::uint32_t kEvEfiVariableDriverConfig = 0x80000001;
inline constexpr std::uint32_t kEvEfiVariableBoot = 0x80000002;
inline constexpr std::uint32_t kEvEfiBootServicesApplication = 0x80000003;
inline constexpr std::uint32_t kEvEfiAction = 0x80000007;
inline constexpr std::uint32_t kEvEfiPlatformFirmwareBlob = 0x80000008;
inline constexpr std::uint32_t kEvEfiVariableAuthority = 0x800000E0;

// The banks the log records, in this order: SHA-1 and SHA-256.
inline constexpr crypto::Hash kLogBanks[] = {crypto::Hash::kSha1, crypto::Hash::kSha256};

// One logged event. `digests` holds one digest per bank of kLogBanks, in that order; an
// EV_NO_ACTION event is logged with zero digests and extends nothing.
struct LogEvent {
  std::uint32_t pcr = 0;
  std::uint32_t type = 0;
  std::vector<base::Bytes> digests;
  base::Bytes data;
};

// An event whose digests are the banks' hashes of `measured`.
LogEvent Measured(std::uint32_t pcr, std::uint32_t type, base::ByteView measured, base::ByteView data);
// An event that measures its own data (separators, actions, variables).
LogEvent SelfMeasured(std::uint32_t pcr, std::uint32_t type, base::ByteView data);
// An EV_NO_ACTION event: logged, never extended.
LogEvent Informational(std::uint32_t pcr, base::ByteView data);

// The crypto-agile log: the TCG_EfiSpecIDEvent header record naming kLogBanks, then one
// TCG_PCR_EVENT2 record per event, in order.
base::Bytes EncodeLog(std::span<const LogEvent> events);

// The value of `pcr` in `bank` (one of kLogBanks) after extending the events' digests into a
// PCR that started at zero.
base::Bytes ExpectedPCR(std::span<const LogEvent> events, std::uint32_t pcr, crypto::Hash bank);

// Little-endian writers for the log's records and the UEFI structures inside them.
void PutU16(base::Bytes& out, std::uint16_t v);
void PutU32(base::Bytes& out, std::uint32_t v);
void PutU64(base::Bytes& out, std::uint64_t v);
void PutBytes(base::Bytes& out, base::ByteView b);

}  // namespace appliance
