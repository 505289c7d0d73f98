/*
 * Plays an appliance that proves its state to a verifier, backed by a software TPM, with scenarios
 * that alter the proof or make a handler fail. Create runs Provision, which makes the TPM keys,
 * draws the passcodes, boots from synthetic events or a given log, and signs the artefacts. The
 * request handlers then serve what was prepared, while StateInformation and DecryptChallenge also
 * work with the TPM, under `tpm_mu_`. Reports and activation keys that come in are handed to
 * `recorder_`, and `log_mu_` guards the lines kept for GetServerLogs.
 */
#include "testing/appliance/appliance.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/random.h"
#include "crypto/rsa_pss.h"
#include "testing/appliance/boot.h"
#include "testing/appliance/log_reader.h"
#include "testing/appliance/replay/log_replay.h"
#include "testing/appliance/measurement_document.h"
#include "testing/appliance/secure_boot_keys.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/quote.h"

namespace appliance {
namespace {

using offline::external::attest::proto::AttestationResultName;
using base::grpcstatus::StatusError;
using tpm::testing::KeyKind;

// Shared by key creation, quoting and credential activation, which must agree on the kind.
constexpr KeyKind kKeyKind = KeyKind::kRsa;
constexpr std::size_t kLogLines = 500;
// These two are the gRPC status codes INTERNAL and INVALID_ARGUMENT.
constexpr int kInternal = 13;
constexpr int kInvalidArgument = 3;

std::string Text(base::ByteView b) { return std::string(base::AsString(b)); }

// Deterministic filler, so that each image has a fixed, recognisable content.
base::Bytes Image(std::string_view name, std::size_t size) {
  base::Bytes out(name.begin(), name.end());
  // Each block is the SHA-256 of the one before, starting from that of the name. The loop may
  // overshoot by up to 31 bytes when the name is shorter than `size`, and resize cuts that off.
  base::Bytes block = crypto::Digest(crypto::Hash::kSha256, base::AsBytes(name));
  while (out.size() < size) {
    out.insert(out.end(), block.begin(), block.end());
    block = crypto::Digest(crypto::Hash::kSha256, block);
  }
  out.resize(size);
  return out;
}

// Built on first use and then shared, because the boot events and the bill of materials must
// describe the same bytes.
const base::Bytes& Bootloader() {
  static const base::Bytes image = Image("ferrovault boot loader 2026.12", 96 * 1024);
  return image;
}
// The boot loader an altered appliance starts instead.
const base::Bytes& OtherBootloader() {
  static const base::Bytes image = Image("unsigned boot loader", 96 * 1024);
  return image;
}

base::Result<std::string> ReadText(const std::string& path) {
  // Binary mode matters because event logs are read through here as well as PEM files.
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: cannot open", path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts a crypto-agile log after its first record, its Spec ID Version event (a TCG_PCR_EVENT whose
// event size sits at offset 28): what is left still parses, and records no measurement.
base::Error KeepSpecIDRecordOnly(base::Bytes& log) {
  // The header is the PCR index (4 bytes), event type (4), SHA-1 digest (20) and event size (4),
  // with the integers in little-endian order.
  constexpr std::size_t kHeaderSize = 32;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{log[at]} | std::uint32_t{log[at + 1]} << 8 | std::uint32_t{log[at + 2]} << 16 |
           std::uint32_t{log[at + 3]} << 24;
  };
  // The length test comes first so that u32 never reads past a short log. With an event size of
  // 37, for example, the log must hold at least 69 bytes and is cut to exactly 69.
  if (log.size() < kHeaderSize || u32(4) != kEvNoAction || kHeaderSize + u32(28) > log.size()) {
    return base::Error("the event log does not begin with a Spec ID record");
  }
  log.resize(kHeaderSize + u32(28));
  return base::Error();
}

// A passcode or id of `groups` groups of four characters that cannot be misread.
base::Result<std::string> RandomCode(int groups) {
  // Exactly 32 characters, without I, O, 0 and 1. Since 32 divides 256, the remainder of a random
  // byte picks each character equally often; a length that does not divide 256 would favour some.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  auto bytes = crypto::RandomBytes(static_cast<std::size_t>(groups) * 4);
  if (!bytes) return base::Fail(bytes.error());
  std::string code;
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    // A dash goes before characters 4, 8, 12 and so on, so four groups give 16 characters and 3
    // dashes, 19 in all.
    if (i > 0 && i % 4 == 0) code += '-';
    code += kAlphabet[(*bytes)[i] % kAlphabet.size()];
  }
  return code;
}

base::Result<base::Bytes> Sign(const crypto::PrivateKey& key, base::ByteView data) {
  return crypto::SignPssSha256(key, crypto::Digest(crypto::Hash::kSha256, data));
}

// Adds the extension of one event's digests into the TPM's SHA-1 and SHA-256 banks of `pcr` to
// `extensions` (ExtendDigests).
void AddExtension(std::vector<std::string>& extensions, std::uint32_t pcr, const LogEvent& e) {
  // Events of this type are entries in the log only and extend no PCR; extending one would make
  // the TPM disagree with a replay of the log.
  if (e.type == kEvNoAction) return;
  // The event must carry both digests, SHA-1 first and SHA-256 second.
  extensions.push_back(
      base::Sprintf("%d:sha1=%s,sha256=%s", pcr, base::HexEncode(e.digests[0]), base::HexEncode(e.digests[1])));
}

// The values of `pcrs` (ascending) in the SHA-1 or the SHA-256 bank as the TPM holds them.
base::Result<std::vector<base::Bytes>> ReadPCRs(tpm::testing::SoftwareTpm& tpm, bool sha1, const std::vector<int>& pcrs) {
  // The values pass through pcrs.bin, the same file on every call, so calls that could overlap
  // must be serialised by the caller.
  if (base::Error err = tpm.Tool({"tpm2_pcrread", tpm::testing::PcrSelection(sha1 ? "sha1" : "sha256", pcrs), "-o",
                                  tpm.Path("pcrs.bin")})) {
    return base::Fail(err);
  }
  auto raw = tpm.ReadFile("pcrs.bin");
  if (!raw) return base::Fail(raw.error());
  const std::size_t size = sha1 ? 20 : 32;
  // The output is bare digests with no labels, so its length is the only sign that every PCR was
  // answered: eight PCRs in the SHA-256 bank must give 256 bytes. Value i is then taken to be that
  // of pcrs[i].
  if (raw->size() != pcrs.size() * size) {
    return base::Fail(base::Errorf("tpm2_pcrread wrote %d bytes for %d PCRs", raw->size(), pcrs.size()));
  }
  std::vector<base::Bytes> values;
  for (std::size_t i = 0; i < pcrs.size(); ++i) {
    values.emplace_back(raw->begin() + static_cast<std::ptrdiff_t>(size * i),
                        raw->begin() + static_cast<std::ptrdiff_t>(size * (i + 1)));
  }
  return values;
}

}  // namespace

std::string DefaultSigningKeyPath() {
  return std::string(HALVANE_SOURCE_DIR) + "/src/offline/external/attest/testdata/dev_signing_key.DEVELOPMENT-ONLY.pem";
}

// A constructor cannot return an error, so the work that may fail sits in Provision. The caller
// gets either a fully provisioned appliance or the error, and on an error the half-built one is
// destroyed here.
base::Result<std::unique_ptr<Appliance>> Appliance::Create(const Config& config) {
  std::unique_ptr<Appliance> appliance(new Appliance(config));
  if (base::Error err = appliance->Provision()) return base::Fail(err);
  return appliance;
}

Appliance::~Appliance() = default;

// The steps build on one another: the endorsement key goes into `attestation_data_`, where
// WriteReference picks it up during Boot, and Boot leaves the reference document that
// SignArtefacts signs.
base::Error Appliance::Provision() {
  // A TPM that replays a given log starts up at the locality the log records.
  int locality = 0;
  if (!config_.event_log.empty()) {
    // The startup locality affects the initial value of PCR 0, so a replay begun at another one
    // could end with a different PCR 0 than the log implies.
    auto recorded = StartupLocality(config_.event_log);
    if (!recorded) return base::Errorf("event log %s: %v", config_.event_log, recorded.error());
    locality = *recorded;
  }
  auto tpm = tpm::testing::SoftwareTpm::Start(locality);
  if (!tpm) return base::Errorf("starting the software TPM: %v", tpm.error());
  tpm_ = *std::move(tpm);

  auto ek_pem = tpm::testing::CreateEndorsementKey(*tpm_, kKeyKind);
  if (!ek_pem) return base::Errorf("creating the endorsement key: %v", ek_pem.error());
  auto ek = crypto::PublicKey::ParsePem(*ek_pem);
  if (!ek) return base::Errorf("reading the endorsement key: %v", ek.error());
  auto ak = tpm::testing::CreateAttestationKey(*tpm_, kKeyKind);
  if (!ak) return base::Errorf("creating the attestation key: %v", ak.error());
  attestation_data_.set_ek_public(Text(ek->MarshalPkcs1()));
  auto* params = attestation_data_.mutable_activation_parameters();
  params->set_ak_public(Text(ak->public_area));
  params->set_creation_data(Text(ak->creation_data));
  params->set_creation_certify(Text(ak->attestation));
  params->set_creation_certify_sig(Text(ak->signature));

  // Drawn once and unrelated to any request; in kStaleNonce the quote is made over it instead of
  // the caller's nonce.
  auto nonce = crypto::RandomBytes(20);
  if (!nonce) return nonce.error();
  stale_nonce_ = *std::move(nonce);
  auto validation = RandomCode(4);
  auto failure = RandomCode(4);
  auto session = RandomCode(2);
  auto serial = RandomCode(2);
  if (!validation || !failure || !session || !serial) return base::Error("drawing passcodes failed");
  validation_passcode_ = *validation;
  failure_passcode_ = *failure;
  session_id_ = *session;
  serial_number_ = "FV-" + *serial;
  if (base::Error err = recorder_.Write("validation_passcode", base::AsBytes(validation_passcode_ + "\n"))) return err;

  if (base::Error err = Boot()) return err;
  // The cut comes after Boot, when the TPM has already been extended with the whole log. The quote
  // and PCR values stay those of the full boot, while the log that is served accounts for none of
  // them.
  if (config_.scenario == Scenario::kTruncatedEventLog) {
    if (base::Error err = KeepSpecIDRecordOnly(event_log_)) {
      return base::Errorf("scenario %s: %v", ScenarioName(config_.scenario), err);
    }
  }
  return SignArtefacts();
}

// Works out a reference boot and the boot that really goes into the TPM; the two differ only in
// the scenarios handled by the switch. `quoted_pcrs_` lists what the quote covers, in ascending
// order, and `record_order_` gives the sequence of PCR records sent beside it.
base::Error Appliance::Boot() {
  if (!config_.event_log.empty()) return BootFromLog();

  auto keys = MakeSecureBootDatabase(tpm_->Path(""));
  if (!keys) return base::Errorf("making the Secure Boot certificates: %v", keys.error());
  const std::vector<LogEvent> reference = BootEvents(*keys, true, Bootloader());
  std::vector<LogEvent> booted = reference;
  quoted_pcrs_ = {0, 1, 2, 3, 4, 5, 6, 7};
  record_order_ = quoted_pcrs_;
  std::vector<LogEvent> pcr16;
  switch (config_.scenario) {
    case Scenario::kReorderedPcrs:
      // Another boot loader ran; the resettable PCR 16 replays the genuine PCR 4 measurements
      // and is sent where PCR 4 is expected, the real PCR 4 last.
      booted = BootEvents(*keys, true, OtherBootloader());
      for (const LogEvent& e : reference) {
        if (e.pcr == 4) pcr16.push_back(e);
      }
      quoted_pcrs_ = {0, 1, 2, 3, 4, 5, 6, 7, 16};
      // The fifth record, where PCR 4 is expected, is labelled 16 and carries the value of PCR 16.
      // Each record keeps its true index; only the order misleads.
      record_order_ = {0, 1, 2, 3, 16, 5, 6, 7, 4};
      break;
    case Scenario::kDuplicatePcr7:
      // Booted with Secure Boot off; an extra PCR 7 record carries the expected value.
      booted = BootEvents(*keys, false, Bootloader());
      duplicate_pcr7_ = ExpectedPCR(reference, 7, crypto::Hash::kSha256);
      // Index 7 appears twice: StateInformation gives the first record `duplicate_pcr7_` and the
      // second the value the TPM holds.
      record_order_ = {0, 1, 2, 3, 4, 5, 6, 7, 7};
      break;
    default:
      break;
  }
  std::vector<std::string> boot;
  for (const LogEvent& e : booted) AddExtension(boot, e.pcr, e);
  if (base::Error err = ExtendDigests(*tpm_, boot)) return base::Errorf("extending the boot into the TPM: %v", err);
  std::vector<std::string> replayed;
  // The events still name PCR 4, which is why AddExtension takes the target PCR apart from the
  // event.
  for (const LogEvent& e : pcr16) AddExtension(replayed, 16, e);
  if (base::Error err = ExtendDigests(*tpm_, replayed)) return base::Errorf("extending PCR 16: %v", err);
  // What the TPM holds must be what the log records, or every genuine run would fail.
  auto values = ReadPCRs(*tpm_, false, {0, 1, 2, 3, 4, 5, 6, 7});
  if (!values) return base::Errorf("reading PCRs: %v", values.error());
  for (std::uint32_t pcr = 0; pcr < 8; ++pcr) {
    if ((*values)[pcr] != ExpectedPCR(booted, pcr, crypto::Hash::kSha256)) {
      return base::Errorf("the TPM's PCR %d does not hold the value of the boot it was given", pcr);
    }
  }

  std::vector<LogEvent> served = booted;
  if (config_.scenario == Scenario::kTamperedEventLog) {
    // The TPM already holds the digests of the boot loader that ran. Changing them in the served
    // copy alone makes a replay of the log miss the quoted PCR value.
    LogEvent& loader = served[BootloaderEvent(served)];
    loader.digests = Measured(loader.pcr, loader.type, OtherBootloader(), loader.data).digests;
  }
  event_log_ = EncodeLog(served);

  // Taken from `reference` and not from `booted`, so a scenario that boots differently does not
  // match its own reference. WriteReference fills in `ek`.
  return WriteReference({.ek = {},
                         .pcr0 = ExpectedPCR(reference, 0, crypto::Hash::kSha256),
                         .pcr4 = ExpectedPCR(reference, 4, crypto::Hash::kSha256),
                         .pcr7 = ExpectedPCR(reference, 7, crypto::Hash::kSha256),
                         .permitted_keys = keys->db});
}

base::Error Appliance::BootFromLog() {
  // Both need a reference boot and a different one to set against it, which a single given log
  // does not supply.
  if (config_.scenario == Scenario::kReorderedPcrs || config_.scenario == Scenario::kDuplicatePcr7) {
    return base::Errorf("scenario %s needs the appliance's own boot, not a given event log", ScenarioName(config_.scenario));
  }
  auto bytes = ReadText(config_.event_log);
  if (!bytes) return base::Errorf("event log: %v", bytes.error());
  auto log = ReadLoggedEvents(base::AsBytes(*bytes));
  if (!log) return base::Errorf("event log %s: %v", config_.event_log, log.error());
  auto secure_boot = SecureBootOf(*log);
  if (!secure_boot) return base::Errorf("event log %s: %v", config_.event_log, secure_boot.error());
  if (base::Error err = ExtendLog(*tpm_, config_.event_log)) {
    return base::Errorf("replaying event log %s into the TPM: %v", config_.event_log, err);
  }
  constexpr std::uint16_t kAlgSha256 = 0x000B;
  // A log without SHA-256 digests switches the quote, the PCR records and the reference to the
  // SHA-1 bank together; mixing banks would make them impossible to compare.
  sha1_bank_ = std::find(log->banks.begin(), log->banks.end(), kAlgSha256) == log->banks.end();
  quoted_pcrs_ = {0, 1, 2, 3, 4, 5, 6, 7};
  record_order_ = quoted_pcrs_;

  event_log_ = base::ToBytes(*bytes);
  if (config_.scenario == Scenario::kTamperedEventLog) {
    // One digest of the last event that extends PCR 0 to 7 in the quoted bank changes.
    const std::uint16_t bank = sha1_bank_ ? 0x0004 : kAlgSha256;
    // Each match replaces the one before, so the loop ends on the last. The pointer leads into
    // `log`, which must stay alive and unchanged until the offset has been used.
    const LoggedDigest* target = nullptr;
    for (const LoggedEvent& e : log->events) {
      if (e.pcr > 7 || e.type == kEvNoAction) continue;
      for (const LoggedDigest& d : e.digests) {
        if (d.algorithm == bank) target = &d;
      }
    }
    if (target == nullptr) return base::Errorf("event log %s extends none of PCRs 0 to 7", config_.event_log);
    // The offset counts from the start of the log, so one bit of the digest flips and all sizes
    // stay as they were. The TPM was extended from the unaltered file, so a replay of the served
    // log no longer reaches the quoted value.
    event_log_[target->offset] ^= 0x01;
  }

  // The maker's reference for this boot is what the TPM now holds.
  auto values = ReadPCRs(*tpm_, sha1_bank_, quoted_pcrs_);
  if (!values) return base::Errorf("reading PCRs: %v", values.error());
  // `quoted_pcrs_` is 0 to 7 here, so a value's position is also its PCR number. With Secure Boot
  // off, no permitted keys are listed.
  return WriteReference({.ek = {},
                         .pcr0 = (*values)[0],
                         .pcr4 = (*values)[4],
                         .pcr7 = (*values)[7],
                         .permitted_keys = secure_boot->enabled ? secure_boot->permitted_certificates
                                                                : std::vector<base::Bytes>{}});
}

// Completes the measurements with an endorsement key and renders the document that SignArtefacts
// signs later. In kOtherTpm the key belongs to a second TPM, so the document describes a machine
// other than the one that quotes.
base::Error Appliance::WriteReference(ReferenceMeasurements measurements) {
  if (config_.scenario != Scenario::kOtherTpm) {
    measurements.ek = base::ToBytes(attestation_data_.ek_public());
  } else {
    // Needed for its public key only, so this TPM lasts no longer than the block.
    auto other = tpm::testing::SoftwareTpm::Start();
    if (!other) return base::Errorf("starting the other software TPM: %v", other.error());
    auto pem = tpm::testing::CreateEndorsementKey(**other, kKeyKind);
    if (!pem) return base::Errorf("creating the other endorsement key: %v", pem.error());
    auto key = crypto::PublicKey::ParsePem(*pem);
    if (!key) return base::Errorf("reading the other endorsement key: %v", key.error());
    // The same PKCS #1 form as the genuine key, so the two differ in the key itself and not in its
    // encoding.
    measurements.ek = key->MarshalPkcs1();
  }
  tpm_measurements_ = MeasurementDocument(measurements);
  return {};
}

// Signs four things separately with one key: the reference document, the main program, the
// customer-managed public key and the bill of materials. It must follow Boot, which sets
// `tpm_measurements_`.
base::Error Appliance::SignArtefacts() {
  auto pem = ReadText(config_.signing_key_path);
  if (!pem) return base::Errorf("signing key: %v", pem.error());
  auto key = crypto::PrivateKey::ParsePem(*pem);
  if (!key) return base::Errorf("signing key %s: %v", config_.signing_key_path, key.error());

  auto measurements_signature = Sign(*key, base::AsBytes(tpm_measurements_));
  if (!measurements_signature) return measurements_signature.error();
  tpm_signature_ = *std::move(measurements_signature);

  // Only the public half is served and signed; the private half is a local that is not kept after
  // this method.
  auto cmek = crypto::PrivateKey::GenerateRsa(2048);
  if (!cmek) return base::Errorf("customer-managed key: %v", cmek.error());
  const base::Bytes fv = Image("ferrovault appliance main program 2026.12", 256 * 1024);
  const std::string cmek_pem = cmek->Public().MarshalPkixPem();
  const std::string bom = base::Sprintf(
      "{\"components\":[{\"name\":\"fv\",\"sha256\":\"%s\"},{\"name\":\"bootloader\",\"sha256\":\"%s\"}]}",
      base::HexEncode(crypto::Digest(crypto::Hash::kSha256, fv)),
      base::HexEncode(crypto::Digest(crypto::Hash::kSha256, Bootloader())));

  auto fv_signature = Sign(*key, fv);
  auto cmek_signature = Sign(*key, base::AsBytes(cmek_pem));
  auto bom_signature = Sign(*key, base::AsBytes(bom));
  if (!fv_signature || !cmek_signature || !bom_signature) return base::Error("signing the artefacts failed");

  // The signature and the bill of materials were made over the genuine `fv`. In kTamperedArtefact
  // only the served copy changes, by one bit in byte 131072 of 262144.
  base::Bytes served_fv = fv;
  if (config_.scenario == Scenario::kTamperedArtefact) served_fv[served_fv.size() / 2] ^= 0x01;
  signature_data_.set_fv_bin(Text(served_fv));
  signature_data_.set_fv_signature(Text(*fv_signature));
  signature_data_.set_cmek(cmek_pem);
  signature_data_.set_cmek_signature(Text(*cmek_signature));
  signature_data_.set_bom_measurements(bom);
  signature_data_.set_bom_signature(Text(*bom_signature));
  return {};
}

// Prints the line before taking the lock and before moving it into the list. Handlers call this
// while they hold `tpm_mu_`, so the lock order is `tpm_mu_` and then `log_mu_`; code that holds
// `log_mu_` must not wait for the other.
void Appliance::Log(std::string line) {
  std::fprintf(stderr, "appliance: %s\n", line.c_str());
  std::lock_guard lock(log_mu_);
  log_lines_.push_back(std::move(line));
  // Each call adds one line and drops at most one, so the list never stays above 500.
  if (log_lines_.size() > kLogLines) log_lines_.pop_front();
}

base::Result<pb::FetchPasscodesResponse> Appliance::FetchPasscodes(const base::ContextPtr&,
                                                                   const pb::FetchPasscodesRequest&) {
  Log("FetchPasscodes");
  if (config_.scenario == Scenario::kFailingPasscodes) return base::Fail(StatusError(kInternal, "passcodes are not available"));
  pb::FetchPasscodesResponse resp;
  resp.set_validation_passcode(validation_passcode_);
  resp.set_failure_passcode(failure_passcode_);
  return resp;
}

base::Result<pb::AttestationDataResponse> Appliance::AttestationData(const base::ContextPtr&,
                                                                     const pb::AttestationDataRequest&) {
  Log("AttestationData");
  return attestation_data_;
}

base::Result<pb::DecryptChallengeResponse> Appliance::DecryptChallenge(const base::ContextPtr&,
                                                                       const pb::DecryptChallengeRequest& req) {
  Log("DecryptChallenge");
  if (!req.has_encrypted_credential()) {
    return base::Fail(StatusError(kInvalidArgument, "no encrypted credential in the request"));
  }
  // The handlers share one TPM and fixed working file names such as pcrs.bin, so their TPM work
  // runs one call at a time.
  std::lock_guard lock(tpm_mu_);
  auto secret = tpm::testing::ActivateCredential(*tpm_, kKeyKind, base::AsBytes(req.encrypted_credential().credential()),
                                                 base::AsBytes(req.encrypted_credential().secret()));
  if (!secret) {
    // The TPM's own reason goes to the log, while the caller gets a fixed message.
    Log("DecryptChallenge: the TPM refused the credential: " + secret.error().message());
    return base::Fail(StatusError(kInternal, "the TPM could not activate the credential"));
  }
  pb::DecryptChallengeResponse resp;
  resp.set_secret(Text(*secret));
  return resp;
}

base::Result<pb::StateInformationResponse> Appliance::StateInformation(const base::ContextPtr&,
                                                                       const pb::StateInformationRequest& req) {
  Log(base::Sprintf("StateInformation: nonce of %d bytes", req.nonce().size()));
  // Every thread stops with the process until SIGCONT; the connection stays open and silent.
  if (config_.scenario == Scenario::kStopsAtStateInformation) ::raise(SIGSTOP);
  // After a SIGCONT the call resumes here and is answered as usual.
  if (req.nonce().empty()) return base::Fail(StatusError(kInvalidArgument, "no nonce in the request"));
  // A view, not a copy: it points into `req` or `stale_nonce_`, and both outlive the quote.
  const base::ByteView nonce =
      config_.scenario == Scenario::kStaleNonce ? base::ByteView(stale_nonce_) : base::AsBytes(req.nonce());

  std::lock_guard lock(tpm_mu_);
  auto quote = tpm::testing::MakeQuote(*tpm_, tpm::testing::AttestationKeyContext(*tpm_, kKeyKind),
                                       sha1_bank_ ? "sha1" : "sha256",
                                       quoted_pcrs_, nonce, "quote");
  if (!quote) {
    Log("StateInformation: quoting failed: " + quote.error().message());
    return base::Fail(StatusError(kInternal, "the TPM could not quote"));
  }
  // Read under the same lock as the quote, so no other handler's TPM work comes between the quote
  // and the values sent with it.
  auto values = ReadPCRs(*tpm_, sha1_bank_, quoted_pcrs_);
  if (!values) {
    Log("StateInformation: reading PCRs failed: " + values.error().message());
    return base::Fail(StatusError(kInternal, "the TPM's PCRs could not be read"));
  }

  pb::StateInformationResponse resp;
  auto* q = resp.add_quotes();
  q->set_data(Text(quote->attest));
  q->set_signature(Text(quote->signature));
  // Local to the call, so every response carries the extra record and not just the first one.
  bool duplicate_pending = !duplicate_pcr7_.empty();
  for (int index : record_order_) {
    auto* pcr = resp.add_pcrs();
    pcr->set_index(index);
    pcr->set_digest_alg(sha1_bank_ ? 3 : 5);  // SHA-1 or SHA-256
    // With the order 0 to 7 and then 7 again, the first 7 takes the expected value and clears the
    // flag, and the second falls through to the real one.
    if (index == 7 && duplicate_pending) {
      pcr->set_digest(Text(duplicate_pcr7_));
      duplicate_pending = false;
      continue;
    }
    // Finds the value by the PCR's place among the quoted ones: PCR 16 is at position 8 of {0 to
    // 7, 16}. Every index in `record_order_` must also be in `quoted_pcrs_`, or the position would
    // lie past the end of `values`.
    const auto at = std::find(quoted_pcrs_.begin(), quoted_pcrs_.end(), index) - quoted_pcrs_.begin();
    pcr->set_digest(Text((*values)[static_cast<std::size_t>(at)]));
  }
  resp.set_event_log(Text(event_log_));
  resp.set_tpm_measurements(tpm_measurements_);
  resp.set_tpm_signature(Text(tpm_signature_));
  resp.set_serial_number(serial_number_);
  return resp;
}

base::Result<pb::SignatureDataResponse> Appliance::SignatureData(const base::ContextPtr&,
                                                                 const pb::SignatureDataRequest&) {
  Log("SignatureData");
  return signature_data_;
}

base::Result<pb::VerifyApplianceResponse> Appliance::VerifyAppliance(const base::ContextPtr&,
                                                                     const pb::VerifyApplianceRequest& req) {
  Log(base::Sprintf("VerifyAppliance: skip_tpm_check=%v", req.skip_tpm_check()));
  pb::VerifyApplianceResponse resp;
  resp.set_is_verified(true);
  // The order of the tests matters: the flag is set only by a call in this scenario that asks for
  // the TPM check, so a call that skips the check does not use up the refusal. The exchange tests
  // and sets in one step, so of several calls at once just one is refused.
  if (config_.scenario == Scenario::kSelfVerificationRefusedOnce && !req.skip_tpm_check() &&
      !refused_once_.exchange(true)) {
    resp.set_is_verified(false);
    resp.set_error_message("TPM self-check failed");
  }
  return resp;
}

base::Result<pb::SaveReportResponse> Appliance::SaveReport(const base::ContextPtr&, const pb::SaveReportRequest& req) {
  const std::string result = AttestationResultName(req.attestation_result());
  Log(base::Sprintf("SaveReport: %s, %d bytes of logs", result, req.logs().size()));
  // The logs first: a reader that sees the result finds the logs of the same report.
  base::Error err = recorder_.Write("report_logs", base::AsBytes(req.logs()));
  if (!err) err = recorder_.Write("report_result", base::AsBytes(result + "\n"));
  if (err) {
    Log("SaveReport: " + err.message());
    return base::Fail(StatusError(kInternal, "the report could not be saved"));
  }
  // Fails only after both records are written, so the caller sees an error although the report was
  // kept.
  if (config_.scenario == Scenario::kFailingReport) return base::Fail(StatusError(kInternal, "the report could not be saved"));
  return pb::SaveReportResponse();
}

base::Result<pb::GetActivationKeyPathsResponse> Appliance::GetActivationKeyPaths(
    const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&) {
  Log("GetActivationKeyPaths");
  pb::GetActivationKeyPathsResponse resp;
  resp.set_cmek_key_path(config_.cmek_key_path);
  resp.set_encrypted_dek_key_path(config_.dek_path);
  return resp;
}

base::Result<pb::SaveActivationKeysResponse> Appliance::SaveActivationKeys(const base::ContextPtr&,
                                                                           const pb::SaveActivationKeysRequest& req) {
  // Logs the lengths alone, because these lines go to stderr and to callers of GetServerLogs.
  Log(base::Sprintf("SaveActivationKeys: keys of %d and %d bytes", req.dek_gocryptfs().size(), req.dek_dmcrypt().size()));
  // One line of hex for each key, the gocryptfs key first. An empty key leaves an empty line, so
  // the second key stays on the second line.
  const std::string lines = base::HexEncode(base::AsBytes(req.dek_gocryptfs())) + "\n" +
                            base::HexEncode(base::AsBytes(req.dek_dmcrypt())) + "\n";
  if (base::Error err = recorder_.Write("dek_keys", base::AsBytes(lines))) {
    Log("SaveActivationKeys: " + err.message());
    return base::Fail(StatusError(kInternal, "the keys could not be saved"));
  }
  return pb::SaveActivationKeysResponse();
}

base::Result<pb::FetchSessionIDResponse> Appliance::FetchSessionID(const base::ContextPtr&,
                                                                   const pb::FetchSessionIDRequest&) {
  Log("FetchSessionID");
  if (config_.scenario == Scenario::kFailingSessionId) return base::Fail(StatusError(kInternal, "no session is open"));
  pb::FetchSessionIDResponse resp;
  resp.set_session_id(session_id_);
  return resp;
}

base::Result<pb::GetServerLogsResponse> Appliance::GetServerLogs(const base::ContextPtr&,
                                                                 const pb::GetServerLogsRequest& req) {
  // Must come before the lock below, since Log takes `log_mu_` itself. The line is therefore
  // already in the list when the lines are counted.
  Log(base::Sprintf("GetServerLogs: %d lines", req.num_lines()));
  pb::GetServerLogsResponse resp;
  std::lock_guard lock(log_mu_);
  // A count of zero or less gives no lines, and a count above what is held gives all of them:
  // asking for 1000 with 40 kept returns 40, oldest first.
  const std::size_t n = req.num_lines() > 0 ? std::min<std::size_t>(req.num_lines(), log_lines_.size()) : 0;
  for (auto it = log_lines_.end() - static_cast<std::ptrdiff_t>(n); it != log_lines_.end(); ++it) resp.add_lines(*it);
  return resp;
}

}  // namespace appliance
