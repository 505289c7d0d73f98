/*
 * Recomputes PCR values from the records of an event log and returns the events only if the
 * results match the PCR values given. Verify calls ReplayEvents, which groups the records by index
 * and lets ReplayPCR chain them through Extend, one bank at a time. One matching bank is enough
 * for an index; if an index has none, the call fails with a ReplayError, and Verify uses its list
 * of indexes to decide whether to retry on a copy of the log with injected events. Replay ties
 * digests to the PCRs, not the event data, so callers compare the data separately with
 * Event::DigestEquals.
 */
#include "attestation/replay.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "base/format.h"
#include "crypto/digest.h"

namespace attestation {
namespace {

struct LogWorkaround {
  std::string_view name;
  std::uint32_t affected_pcr;
  std::array<std::string_view, 3> texts;  // appended to the affected PCR, in order
  // Number of leading `texts` in use. Unused entries are empty and must not be injected, because
  // even an empty text would extend the PCR.
  std::size_t count;
};

constexpr std::string_view kEBSInvocation = "Exit Boot Services Invocation";
constexpr std::string_view kEBSSuccess = "Exit Boot Services Returned with Success";
constexpr std::string_view kEBSFailure = "Exit Boot Services Returned with Failure";

// Tried from top to bottom by Verify; the first entry that makes every PCR replay wins.
constexpr LogWorkaround kLogWorkarounds[] = {
    {"EBS Invocation + Success", 5, {kEBSInvocation, kEBSSuccess}, 2},
    {"EBS Invocation + Failure", 5, {kEBSInvocation, kEBSFailure}, 2},
    {"EBS Invocation + Failure + Success", 5, {kEBSInvocation, kEBSFailure, kEBSSuccess}, 3},
};

constexpr std::string_view kStartupLocality = "StartupLocality";
// 15 characters of text, one byte that is not checked, and the locality byte: 15 + 1 + 1 = 17.
constexpr std::size_t kStartupLocalitySize = 17;

struct PCRReplayResult {
  std::vector<Event> events;
  // A default-constructed result is a failure without events, which is what ReplayPCR returns when
  // it gives up.
  bool successful = false;
};

// Extends `value` by the record's digest in the PCR's bank, with `hasher` (made on the
// first extend, then reused for the bank); an empty value starts as zeros ending in the locality.
// Gives the digest that was extended, or the failure; `value` is unchanged on failure.
base::Result<const base::Bytes*> Extend(const PCR& pcr, std::optional<crypto::Hasher>& hasher, base::Bytes& value,
                                        const RawEvent& record, std::uint8_t locality) {
  const EventDigest* digest = nullptr;
  for (const EventDigest& d : record.digests) {
    if (d.hash == pcr.DigestAlg) {
      digest = &d;
      break;
    }
  }
  if (digest == nullptr) {
    return base::Fail(base::Errorf("no event digest matches pcr algorithm: %v", HashName(pcr.DigestAlg)));
  }
  // Checked before anything is hashed, so that a digest of the wrong length cannot enter the
  // chain.
  if (digest->data.size() != pcr.Digest.size()) {
    return base::Fail(base::Errorf("digest data length (%d) doesn't match PCR digest length (%d)",
                                   digest->data.size(), pcr.Digest.size()));
  }
  if (!hasher) {
    auto hash = CryptoHashOf(pcr.DigestAlg);
    if (!hash) return base::Fail(hash.error());
    hasher.emplace(*hash);
  }
  // Empty means that nothing has been extended yet. With SHA-1 and locality 3 the start is 19 zero
  // bytes and then 03; once a record has been extended, a later locality has no effect.
  if (value.empty()) {
    value.assign(crypto::DigestSize(hasher->hash()), 0);
    value.back() = locality;
  }
  // The new value is the hash of the old value followed by the digest, so both the order of these
  // updates and the order of the records matter.
  hasher->Update(value);
  hasher->Update(digest->data);
  value = hasher->Finish();
  // Points into `record`, so it is valid only while the record lives; ReplayPCR copies the bytes
  // at once.
  return &digest->data;
}

// Replays `pcr` over `records`, the log's records of its index in log order.
PCRReplayResult ReplayPCR(std::span<const RawEvent* const> records, const PCR& pcr) {
  std::optional<crypto::Hasher> hasher;
  PCRReplayResult result;
  result.events.reserve(records.size());
  base::Bytes value;
  std::uint8_t locality = 0;
  for (const RawEvent* entry : records) {
    const RawEvent& record = *entry;
    // These records are not extended into a PCR. They can only set the starting locality, and
    // yield no event.
    if (record.typ == kEvNoAction) {
      if (auto startup = StartupLocalityOf(record)) locality = *startup;
      continue;
    }
    auto used = Extend(pcr, hasher, value, record, locality);
    if (!used) return PCRReplayResult{};
    result.events.push_back(Event{record.sequence, record.index, record.typ, record.data, **used, pcr.DigestAlg});
  }
  // Without an extended record there is no value to compare, so the bank counts as successful with
  // no events, like an index that the log never mentions.
  if (!result.events.empty() && value != pcr.Digest) return PCRReplayResult{};
  result.successful = true;
  return result;
}

// Separates the indexes by spaces: {0, 7} becomes "[0 7]" and an empty list "[]".
std::string FormatIndexes(const std::vector<int>& indexes) {
  std::string out = "[";
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) out += " ";
    out += std::to_string(indexes[i]);
  }
  return out + "]";
}

base::Error MakeReplayError(const std::vector<RawEvent>& records, std::vector<int> invalid) {
  auto detail = std::make_shared<ReplayError>();
  for (const RawEvent& record : records) {
    // These events were not verified, so they carry no digest and no hash; DigestEquals on them
    // reports that no digests are present.
    detail->Events.push_back(
        Event{record.sequence, record.index, record.typ, record.data, {}, std::nullopt});
  }
  // The text has to be built before `invalid` is moved away.
  std::string text = "event log failed to verify: the following registers failed to replay: " + FormatIndexes(invalid);
  detail->InvalidPCRs = std::move(invalid);
  return base::Error::WithDetail(std::move(text), std::move(detail));
}

base::Result<std::vector<Event>> ReplayEvents(const std::vector<RawEvent>& records, std::span<const PCR> pcrs) {
  // The records are grouped by PCR once, so that each replay reads only its own PCR's records,
  // and a record identical to one already replayed (a hostile answer may repeat one thousands
  // of times) is not replayed again: it would end the same way.
  std::map<std::int64_t, std::vector<const RawEvent*>> by_index;
  for (const RawEvent& record : records) by_index[record.index].push_back(&record);
  std::set<std::tuple<int, Hash, std::string_view>> replayed;
  // Per index, the outcome of its first successful bank, or none.
  std::map<int, std::optional<PCRReplayResult>> outcomes;
  for (const PCR& pcr : pcrs) {
    // Creates an empty slot at the first sight of an index. If no bank fills it, the index is
    // reported as invalid below.
    auto& slot = outcomes[pcr.Index];
    // Once a bank has matched, later banks of the index are not replayed, even if they would fail.
    // The order of `pcrs` thus decides which bank's digests the events carry.
    if (slot) continue;
    if (!replayed.emplace(pcr.Index, pcr.DigestAlg, base::AsString(pcr.Digest)).second) continue;
    auto own = by_index.find(pcr.Index);
    PCRReplayResult result =
        own == by_index.end() ? PCRReplayResult{{}, true} : ReplayPCR(own->second, pcr);
    if (result.successful) slot = std::move(result);
  }
  std::vector<int> invalid;
  std::vector<Event> events;
  std::size_t verified = 0;
  for (const auto& [index, outcome] : outcomes) verified += outcome ? outcome->events.size() : 0;
  events.reserve(verified);
  for (auto& [index, outcome] : outcomes) {
    if (!outcome) {
      invalid.push_back(index);
      continue;
    }
    for (Event& e : outcome->events) events.push_back(std::move(e));
  }
  // One failing index discards the events of all the others, so a caller never gets a partial
  // result.
  if (!invalid.empty()) return base::Fail(MakeReplayError(records, std::move(invalid)));
  // The outcomes are walked by PCR index; sorting by sequence restores the order of the log.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.sequence < b.sequence; });
  return events;
}

}  // namespace

std::optional<std::uint8_t> StartupLocalityOf(const RawEvent& record) {
  if (record.index != 0 || record.typ != kEvNoAction || record.data.size() != kStartupLocalitySize ||
      !base::AsString(record.data).starts_with(kStartupLocality)) {
    return std::nullopt;
  }
  return record.data.back();
}

// Hashes `b` and compares the result with the event's digest. If no hash is recorded, the length
// chooses it: 32 bytes means SHA-256 and 20 means SHA-1, while 48 bytes is refused.
base::Error Event::DigestEquals(base::ByteView b) const {
  if (Digest.empty()) return base::Error("no digests present");
  std::optional<Hash> hash = digest_hash;
  if (!hash) {
    if (Digest.size() == 32) hash = Hash::kSHA256;
    else if (Digest.size() == 20) hash = Hash::kSHA1;
    else return base::Errorf("cannot compare hash of length %d", Digest.size());
  }
  if (HashSize(*hash) == 0) return base::Errorf("cannot compare hash of length %d", Digest.size());
  // Qualified because a plain `Digest` would name the member here.
  auto got = attestation::Digest(*hash, {b});
  if (!got) return got.error();
  if (*got != Digest) return base::Errorf("digest (len %d) does not match", Digest.size());
  return base::Error();
}

// Appends one record per text, with a digest for each of the log's algorithms so that any of those
// banks can be replayed. A failure leaves the records already appended in place, which is why
// Verify works on a copy.
base::Error Inject(EventLog& log, std::uint32_t pcr, std::span<const std::string_view> texts) {
  for (std::string_view text : texts) {
    RawEvent record;
    // Continues after the last record, 42 after 41, so injected events sort to the end.
    record.sequence = log.raw_events.empty() ? 0 : log.raw_events.back().sequence + 1;
    record.index = pcr;
    record.typ = EventType{0};
    record.data = base::ToBytes(text);
    for (HashAlg alg : log.Algs) {
      auto hash = alg.CryptoHash();
      if (!hash) return base::Errorf("unknown algorithm ID %x: %v", alg.id, hash.error());
      auto digest = Digest(*hash, {base::AsBytes(text)});
      if (!digest) return base::Errorf("unknown algorithm ID %x: %v", alg.id, digest.error());
      record.digests.push_back(EventDigest{*hash, *std::move(digest)});
    }
    log.raw_events.push_back(std::move(record));
  }
  return base::Error();
}

base::Result<std::vector<Event>> Verify(const EventLog& log, std::span<const PCR> pcrs) {
  auto events = ReplayEvents(log.raw_events, pcrs);
  if (events) return events;
  // Points into the error held by `events`, which must stay untouched during the loop.
  const ReplayError* failure = base::As<ReplayError>(events.error());
  if (failure == nullptr) return events;
  for (const LogWorkaround& fix : kLogWorkarounds) {
    const auto& invalid = failure->InvalidPCRs;
    // An index that replayed correctly must not get extra events, since they would change its
    // value.
    if (std::find(invalid.begin(), invalid.end(), static_cast<int>(fix.affected_pcr)) == invalid.end()) continue;
    // A fresh copy for each attempt keeps the events of one workaround out of the next.
    EventLog repaired = log;
    if (base::Error err = Inject(repaired, fix.affected_pcr, std::span(fix.texts.data(), fix.count))) {
      return base::Fail(base::Errorf("failed applying workaround %q: %v", fix.name, err));
    }
    auto fixed = ReplayEvents(repaired.raw_events, pcrs);
    // All PCRs have to replay, so a workaround for PCR 5 does not help if PCR 7 fails as well. On
    // success the result includes the injected events, which the caller's log does not contain.
    if (fixed) return fixed;
  }
  // The error of the first replay is returned, so it describes the log as given, without injected
  // records.
  return events;
}

}  // namespace attestation
