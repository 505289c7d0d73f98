// SecurebootState: what the UEFI firmware measured about Secure Boot into PCR 7 (the Secure
// Boot variables, the authorities that let images load, debug and DMA-protection actions) and
// PCR 2 (where early boot-services drivers came from), derived from verified events.
//
// ParseSecurebootState is a pure function; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "attestation/replay.h"
#include "base/bytes.h"
#include "base/result.h"
#include "crypto/x509.h"

namespace attestation {

enum class DriverLoadSource : std::uint8_t {
  kUnknown = 0,
  kPCIOptionROM = 1,
};

struct SecurebootState {
  bool Enabled = false;  // the "SecureBoot" variable's single byte was 1

  std::vector<crypto::Certificate> PlatformKeys;  // "PK"
  std::vector<base::Bytes> PlatformKeyHashes;
  std::vector<crypto::Certificate> ExchangeKeys;  // "KEK"
  std::vector<base::Bytes> ExchangeKeyHashes;
  std::vector<crypto::Certificate> PermittedKeys;  // "db"
  std::vector<base::Bytes> PermittedHashes;
  std::vector<crypto::Certificate> ForbiddenKeys;  // "dbx"
  std::vector<base::Bytes> ForbiddenHashes;

  // Certificates of variable-authority events before and after the PCR 7 separator.
  std::vector<crypto::Certificate> PreSeparatorAuthority;
  std::vector<crypto::Certificate> PostSeparatorAuthority;

  // One hint per boot-services driver loaded before the PCR 2 separator, in log order.
  std::vector<DriverLoadSource> DriverLoadSourceHints;
  bool DMAProtectionDisabled = false;
};

// Derives the state from `events` in log order (as Verify returns them); events of PCRs other
// than 7 and 2 are ignored. Each event relied upon is checked against its digest.
base::Result<SecurebootState> ParseSecurebootState(std::span<const Event> events);

}  // namespace attestation
