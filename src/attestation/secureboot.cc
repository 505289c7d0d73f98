/*
 * Derives a SecurebootState from verified events in one ordered pass over those of PCR 7 and PCR
 * 2. A Walk carries the state being built together with what has been seen so far, so an event's
 * acceptance can depend on the events before it. The digest comparison is made once per event and
 * handed to the handler for its PCR, which decides what a mismatch means. The first error ends the
 * pass. Afterwards the collected driver paths become hints, and an enabled Secure Boot must be
 * backed by an authority event and by platform, exchange and permitted entries.
 */
#include "attestation/secureboot.h"

#include <set>
#include <string>
#include <string_view>

#include "attestation/internal/efi_signature.h"
#include "attestation/internal/event_type.h"
#include "attestation/internal/image_load.h"
#include "attestation/internal/uefi_variable.h"
#include "base/format.h"

namespace attestation {
namespace {

namespace in = attestation::internal;

constexpr std::string_view kDebugModeAction = "UEFI Debug Mode";
constexpr std::string_view kDMAProtectionDisabledAction = "DMA Protection Disabled";

bool IsSeparatorData(const base::Bytes& data) { return data == base::Bytes(4, 0); }

// The bytes as a bracketed list of decimal numbers.
std::string DecimalList(const base::Bytes& data) { return base::Sprintf("%v", data); }

struct Walk {
  SecurebootState state;
  bool seen_pcr7_separator = false;
  bool seen_pcr2_separator = false;
  bool seen_authority = false;
  // Holds bare names without their GUIDs, so a name may appear once in the whole pass.
  std::set<std::string> seen_variables;
  std::vector<std::vector<in::EFIDevicePathElement>> driver_paths;
  in::CertificateReader certificates;
};

// `seen` is the flag of the calling PCR, so PCR 2 and PCR 7 are each allowed one separator. It is
// set only after both data and digest have passed.
base::Error CheckSeparator(const Event& e, bool& seen, const base::Error& digest_err) {
  if (seen) return base::Errorf("duplicate separator at event %d", e.sequence);
  if (!IsSeparatorData(e.Data)) {
    return base::Errorf("invalid separator data at event %d: %v", e.sequence, DecimalList(e.Data));
  }
  if (digest_err) return base::Errorf("invalid separator digest at event %d: %v", e.sequence, digest_err);
  seen = true;
  return base::Error();
}

base::Error PCR2Event(Walk& w, const Event& e, in::EventType type, const base::Error& digest_err) {
  if (type == in::kSeparator) return CheckSeparator(e, w.seen_pcr2_separator, digest_err);
  // Only drivers loaded before the PCR 2 separator give a path. Later ones, like other known event
  // types in PCR 2, are passed over without an error.
  if (type == in::kEFIBootServicesDriver && !w.seen_pcr2_separator) {
    auto load = in::ParseEFIImageLoad(e.Data);
    if (!load) {
      return base::Errorf("failed parsing EFI image load at boot services driver event %d: %v", e.sequence,
                          load.error());
    }
    auto path = load->DevicePath();
    if (!path) return base::Errorf("failed to parse device path for driver load event %d: %v", e.sequence, path.error());
    w.driver_paths.push_back(std::move(*path));
  }
  return base::Error();
}

base::Error SignatureDatabase(Walk& w, const Event& e, const in::UEFIVariableData& v, std::string_view what,
                              std::vector<crypto::Certificate>& certs, std::vector<base::Bytes>& hashes) {
  // The output lists are replaced only after the whole list has parsed. `what` serves the error
  // text alone.
  auto db = in::ParseEfiSignatureList(v.VariableData, w.certificates);
  if (!db) return base::Errorf("event %d: failed parsing %s: %v", e.sequence, what, db.error());
  certs = std::move(db->certs);
  hashes = std::move(db->hashes);
  return base::Error();
}

base::Error VariableEvent(Walk& w, const Event& e, const base::Error& digest_err) {
  auto v = in::ParseUEFIVariableData(e.Data);
  if (!v) return base::Errorf("failed parsing EFI variable at event %d: %v", e.sequence, v.error());
  const std::string name = v->DecodedName();
  // The insert both tests and records the name. It runs before the separator check, so a second
  // "db" after the separator is reported as a duplicate. Names not handled below must still pass
  // these checks and are then ignored.
  if (!w.seen_variables.insert(name).second) return base::Errorf("duplicate EFI variable %q at event %d", name, e.sequence);
  if (w.seen_pcr7_separator) return base::Errorf("event %d: variable %q specified after separator", e.sequence, name);
  if (digest_err) return base::Errorf("invalid digest for variable %q on event %d: %v", name, e.sequence, digest_err);
  SecurebootState& s = w.state;
  if (name == "SecureBoot") {
    if (v->VariableData.size() != 1) {
      return base::Errorf("event %d: SecureBoot data len is %d, expected 1", e.sequence, v->VariableData.size());
    }
    // A byte other than 1 leaves Secure Boot disabled; it is not an error.
    s.Enabled = v->VariableData[0] == 1;
  } else if (name == "PK") {
    return SignatureDatabase(w, e, *v, "platform keys", s.PlatformKeys, s.PlatformKeyHashes);
  } else if (name == "KEK") {
    return SignatureDatabase(w, e, *v, "key exchange keys", s.ExchangeKeys, s.ExchangeKeyHashes);
  } else if (name == "db") {
    return SignatureDatabase(w, e, *v, "signature database", s.PermittedKeys, s.PermittedHashes);
  } else if (name == "dbx") {
    return SignatureDatabase(w, e, *v, "forbidden signature database", s.ForbiddenKeys, s.ForbiddenHashes);
  }
  return base::Error();
}

base::Error AuthorityEvent(Walk& w, const Event& e, base::Error digest_err) {
  auto v = in::ParseUEFIVariableData(e.Data);
  if (!v) return base::Errorf("failed parsing UEFI variable data: %v", v.error());
  // Parsing comes before the digest check because its warning decides whether the shorter digest
  // below may be tried.
  auto certs = in::ParseUEFIVariableAuthority(*v, w.certificates);
  if (!certs) return base::Errorf("failed parsing EFI variable authority at event %d: %v", e.sequence, certs.error());
  // Some firmware logs a bare certificate (no owner GUID) and hashes the event data without
  // its last byte.
  if (base::Is(certs->warning, in::kErrSignatureOwnerMissing) && digest_err && !e.Data.empty()) {
    // For n bytes of data this compares the first n - 1. The emptiness test above keeps the
    // subtraction from wrapping, and a second mismatch is still rejected below.
    digest_err = e.DigestEquals(base::ByteView(e.Data).first(e.Data.size() - 1));
  }
  if (digest_err) return base::Errorf("invalid digest for authority on event %d: %v", e.sequence, digest_err);
  // Unlike variables, authorities are accepted on both sides of the separator; the flag at this
  // moment picks the list.
  auto& into = w.seen_pcr7_separator ? w.state.PostSeparatorAuthority : w.state.PreSeparatorAuthority;
  for (auto& cert : certs->certs) into.push_back(std::move(cert));
  w.seen_authority = true;
  return base::Error();
}

base::Error PCR7Event(Walk& w, const Event& e, in::EventType type, const base::Error& digest_err) {
  if (type == in::kSeparator) return CheckSeparator(e, w.seen_pcr7_separator, digest_err);
  if (type == in::kEFIAction) {
    const std::string_view action = base::AsString(e.Data);
    // This refuses the log whatever the digest says, so a mismatch cannot hide a debugger.
    if (action == kDebugModeAction) return base::Error("a UEFI debugger was present during boot");
    if (action == kDMAProtectionDisabledAction) {
      if (digest_err) {
        return base::Errorf("invalid digest for EFI Action 'DMA Protection Disabled' on event %d: %v", e.sequence,
                            digest_err);
      }
      w.state.DMAProtectionDisabled = true;
      return base::Error();
    }
    return base::Errorf("event %d: unexpected EFI action event", e.sequence);
  }
  if (type == in::kEFIVariableDriverConfig) return VariableEvent(w, e, digest_err);
  if (type == in::kEFIVariableAuthority) return AuthorityEvent(w, e, digest_err);
  return base::Errorf("unexpected event type in PCR7: %v", type);
}

// The order of the nodes matters: hardware subtype 1 followed by media subtype 8 gives
// kPCIOptionROM, while the reverse gives kUnknown. Other nodes may lie between the two.
DriverLoadSource HintOf(const std::vector<in::EFIDevicePathElement>& path) {
  bool seen_pci = false;
  for (const auto& element : path) {
    if (element.Type == in::EFIDeviceType::kHardware && element.Subtype == 1) seen_pci = true;
    if (seen_pci && element.Type == in::EFIDeviceType::kMedia && element.Subtype == 8) {
      return DriverLoadSource::kPCIOptionROM;
    }
  }
  return DriverLoadSource::kUnknown;
}

}  // namespace

base::Result<SecurebootState> ParseSecurebootState(std::span<const Event> events) {
  Walk w;
  for (const Event& e : events) {
    if (e.Index != 7 && e.Index != 2) continue;
    auto type = in::UntrustedParseEventType(e.Type.value);
    if (!type) return base::Fail(base::Errorf("unrecognised event type: %v", type.error()));
    // Replay accounts for the digests, not for the data, so the data has to be tied to its digest
    // here. The outcome is only kept at this point, because ignored events may mismatch and an
    // authority may get a second comparison.
    const base::Error digest_err = e.DigestEquals(e.Data);
    base::Error err = e.Index == 2 ? PCR2Event(w, e, *type, digest_err) : PCR7Event(w, e, *type, digest_err);
    if (err) return base::Fail(err);
  }
  for (const auto& path : w.driver_paths) w.state.DriverLoadSourceHints.push_back(HintOf(path));
  const SecurebootState& s = w.state;
  // A disabled state is returned with whatever keys and hints were gathered. The requirements
  // below apply only when Secure Boot is on.
  if (!s.Enabled) return w.state;
  if (!w.seen_authority) return base::Fail(base::Error("secure boot was enabled but no key was used"));
  if (s.PlatformKeys.empty() && s.PlatformKeyHashes.empty()) {
    return base::Fail(base::Error("secure boot was enabled but no platform keys were known"));
  }
  if (s.ExchangeKeys.empty() && s.ExchangeKeyHashes.empty()) {
    return base::Fail(base::Error("secure boot was enabled but no key exchange keys were known"));
  }
  if (s.PermittedKeys.empty() && s.PermittedHashes.empty()) {
    return base::Fail(base::Error("secure boot was enabled but no keys or hashes were permitted"));
  }
  return w.state;
}

}  // namespace attestation
