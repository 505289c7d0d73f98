#include "offline/external/attest/verifier/state_info.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"

namespace offline::external::attest::verifier {
namespace {

base::Error Blockable() { return base::Error(common::attestutils::kErrStateValidation); }

// A TPM has a few PCR banks of at most a few dozen PCRs, and one quote per bank covers all of a
// bank's values. More than this is no TPM's answer; reading it would only multiply the work,
// since every quote is checked against every value.
constexpr int kMaxQuotes = 64;
constexpr int kMaxPCRs = 1024;
// Firmware event logs are tens of kilobytes. A log near the protocol's message limit, parsed and
// replayed, would take many times its size in memory.
constexpr std::size_t kMaxEventLogBytes = 16 * 1024 * 1024;

base::Bytes BytesOf(const std::string& s) { return base::Bytes(s.begin(), s.end()); }

// The response's records in the order received. A digest_alg outside the hash table names no
// bank any quote can cover, so it is refused here.
base::Result<attestation::PlatformParameters> parseStateInfoRes(const proto::pb::StateInformationResponse& res) {
  if (res.quotes_size() > kMaxQuotes) {
    return base::Fail(base::Errorf("the answer holds %d quotes, at most %d are read", res.quotes_size(), kMaxQuotes));
  }
  if (res.pcrs_size() > kMaxPCRs) {
    return base::Fail(base::Errorf("the answer holds %d PCR values, at most %d are read", res.pcrs_size(), kMaxPCRs));
  }
  attestation::PlatformParameters platform;
  for (const proto::pb::Quote& quote : res.quotes()) {
    platform.Quotes.push_back({BytesOf(quote.data()), BytesOf(quote.signature())});
  }
  for (const proto::pb::PCR& pcr : res.pcrs()) {
    auto bank = attestation::HashFromNumber(pcr.digest_alg());
    if (!bank) return base::Fail(base::Errorf("pcr %d: %v", pcr.index(), bank.error()));
    platform.PCRs.push_back({pcr.index(), BytesOf(pcr.digest()), *bank, false});
  }
  platform.EventLog = BytesOf(res.event_log());
  return platform;
}

// The PCRs whose values the verdict relies on: the firmware and its configuration (0), the boot
// loader (4) and the Secure Boot policy (7).
constexpr std::int64_t kBootPCRs[] = {0, 4, 7};

bool IsBootPCR(std::int64_t index) {
  return std::find(std::begin(kBootPCRs), std::end(kBootPCRs), index) != std::end(kBootPCRs);
}

// The replay counts a PCR without events as verified whatever it holds, so a log cut short
// would "explain" any value. Of the PCRs the verdict relies on, one the log never measures in
// a bank must still hold that bank's reset value there: zeros, with PCR 0 ending in the
// locality the TPM started at (as the log's last StartupLocality record names it).
base::Error CheckBootPCRsExplained(const attestation::EventLog& log, std::span<const attestation::PCR> pcrs) {
  // One pass over the log, so that many PCR records cost no more passes.
  std::set<std::pair<std::int64_t, attestation::Hash>> measured;
  std::uint8_t locality = 0;
  for (const attestation::RawEvent& e : log.raw_events) {
    if (auto startup = attestation::StartupLocalityOf(e)) locality = *startup;
    if (e.typ == attestation::kEvNoAction || !IsBootPCR(e.index)) continue;
    for (const attestation::EventDigest& d : e.digests) measured.emplace(e.index, d.hash);
  }
  for (const attestation::PCR& pcr : pcrs) {
    if (!IsBootPCR(pcr.Index) || measured.contains({pcr.Index, pcr.DigestAlg})) continue;
    base::Bytes reset(attestation::HashSize(pcr.DigestAlg), 0);
    if (pcr.Index == 0 && !reset.empty()) reset.back() = locality;
    if (pcr.Digest != reset) return base::Errorf("pcr%d has no events in the event log", pcr.Index);
  }
  return base::Error();
}

}  // namespace

base::Result<attestation::PlatformParameters> ValidateStateInfo(const proto::pb::StateInformationResponse* res,
                                                                base::ByteView ak_public, base::ByteView nonce) {
  auto ak = attestation::ParseAKPublic(ak_public);
  if (!ak) return base::Fail(base::Errorf("parsing the attestation key: %v", ak.error()));
  if (res == nullptr) return base::Fail(base::Errorf("state information is empty in the response"));
  auto platform = parseStateInfoRes(*res);
  if (!platform) return base::Fail(base::Errorf("parsing state information: %v", platform.error()));
  if (base::Error err = ak->VerifyAll(platform->Quotes, platform->PCRs, nonce)) {
    return base::Fail(base::Errorf("validating the Quote: %v, %w", err, Blockable()));
  }
  return platform;
}

base::Result<attestation::SecurebootState> ValidateBootState(const attestation::PlatformParameters& platform,
                                                             bool replay) {
  if (!replay) return attestation::SecurebootState{};
  auto events = ValidateEventLog(platform.PCRs, platform.EventLog);
  if (!events) {
    return base::Fail(base::Errorf("failed to validate event log, error: %v, %w", events.error(), Blockable()));
  }
  auto state = attestation::ParseSecurebootState(*events);
  if (!state) {
    return base::Fail(base::Errorf("failed to parse secure boot state, error: %v, %w", state.error(), Blockable()));
  }
  return state;
}

base::Result<std::vector<attestation::Event>> ValidateEventLog(std::span<const attestation::PCR> pcrs,
                                                               base::ByteView event_log) {
  if (event_log.size() > kMaxEventLogBytes) {
    return base::Fail(base::Errorf("validating event log: the log is %d bytes, at most %d are read", event_log.size(),
                                   kMaxEventLogBytes));
  }
  auto log = attestation::ParseEventLog(event_log);
  if (!log) return base::Fail(base::Errorf("validating event log: %v", log.error()));
  auto events = attestation::Verify(*log, pcrs);
  if (!events) return events;
  if (base::Error err = CheckBootPCRsExplained(*log, pcrs)) return base::Fail(err);
  return events;
}

}  // namespace offline::external::attest::verifier
