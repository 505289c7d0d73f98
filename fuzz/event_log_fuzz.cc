// Feeds arbitrary bytes to ParseEventLog and replays what parses: once against PCR values
// extended from the log's own digests (the success path) and once against values that do not
// match (the failure path and its repairs); verified events go on to the Secure Boot state.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "attestation/event_log.h"
#include "attestation/replay.h"
#include "attestation/secureboot.h"

namespace {

// The value of `index` in `bank` that the log's digests of that bank extend to, or none when
// some record lacks a digest of the bank.
bool ExtendFromLog(const attestation::EventLog& log, std::uint32_t index, attestation::Hash bank, base::Bytes& value) {
  value.assign(attestation::HashSize(bank), 0);
  for (const attestation::RawEvent& e : log.raw_events) {
    if (e.index != index || e.typ == attestation::kEvNoAction) continue;
    const attestation::EventDigest* found = nullptr;
    for (const auto& d : e.digests) {
      if (d.hash == bank) {
        found = &d;
        break;
      }
    }
    if (found == nullptr || found->data.size() != value.size()) return false;
    auto next = attestation::Digest(bank, {value, found->data});
    if (!next) return false;
    value = *std::move(next);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto log = attestation::ParseEventLog(base::ByteView(data, size));
  if (!log) return 0;
  std::set<std::uint32_t> indexes;
  for (const auto& e : log->raw_events) {
    if (indexes.size() < 8) indexes.insert(e.index);
  }
  std::vector<attestation::PCR> good, bad;
  for (attestation::HashAlg alg : log->Algs) {
    auto hash = alg.CryptoHash();
    if (!hash) continue;
    for (std::uint32_t index : indexes) {
      if (index > 1023) continue;
      base::Bytes value;
      if (ExtendFromLog(*log, index, *hash, value)) good.push_back({static_cast<int>(index), value, *hash});
      bad.push_back({static_cast<int>(index), base::Bytes(attestation::HashSize(*hash), 0xEE), *hash});
    }
  }
  for (const auto* pcrs : {&good, &bad}) {
    auto events = attestation::Verify(*log, *pcrs);
    if (events) {
      for (const auto& e : *events) (void)e.DigestEquals(e.Data);
      (void)attestation::ParseSecurebootState(*events);
    } else if (const auto* err = base::As<attestation::ReplayError>(events.error())) {
      for (const auto& e : err->Events) (void)e.DigestEquals(e.Data);
    }
  }
  return 0;
}
