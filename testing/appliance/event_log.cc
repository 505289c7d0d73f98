/*
 * Creates measured events, serializes them as a binary log and computes the PCR values they lead
 * to. The event constructors fill one digest per entry of kLogBanks, and both EncodeLog and
 * ExpectedPCR rely on that order to match a digest with its algorithm. The little-endian writers
 * append to a caller's buffer, so fields are laid out in the order of the calls.
 */
#include "testing/appliance/event_log.h"

#include <string_view>

namespace appliance {
namespace {

// TPM_ALG_ID of a bank.
std::uint16_t AlgorithmId(crypto::Hash bank) { return bank == crypto::Hash::kSha1 ? 0x0004 : 0x000B; }

// Must agree with the order of kLogBanks, since the result indexes LogEvent::digests.
std::size_t BankIndex(crypto::Hash bank) { return bank == crypto::Hash::kSha1 ? 0 : 1; }

// The TCG_EfiSpecIDEvent: signature, platform class 0, spec version 2.0 errata 0, UINTN of
// 8 bytes, the banks with their digest sizes, no vendor data.
base::Bytes SpecIdEvent() {
  base::Bytes out;
  // The explicit length keeps the terminating NUL, which is part of the 16-byte signature the
  // reader compares.
  PutBytes(out, base::AsBytes(std::string_view("Spec ID Event03\0", 16)));
  PutU32(out, 0);
  // With the 16-byte signature and 4-byte class before them, these four bytes put the algorithm
  // count at offset 24, where ReadLoggedEvents looks for it.
  out.insert(out.end(), {0, 2, 0, 2});
  PutU32(out, static_cast<std::uint32_t>(std::size(kLogBanks)));
  for (crypto::Hash bank : kLogBanks) {
    PutU16(out, AlgorithmId(bank));
    PutU16(out, static_cast<std::uint16_t>(crypto::DigestSize(bank)));
  }
  out.push_back(0);
  return out;
}

}  // namespace

void PutU16(base::Bytes& out, std::uint16_t v) {
  // Low byte first: 0x000B is written as 0B 00.
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU32(base::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(base::Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(base::Bytes& out, base::ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

LogEvent Measured(std::uint32_t pcr, std::uint32_t type, base::ByteView measured, base::ByteView data) {
  LogEvent e{pcr, type, {}, base::Bytes(data.begin(), data.end())};
  for (crypto::Hash bank : kLogBanks) e.digests.push_back(crypto::Digest(bank, measured));
  return e;
}

LogEvent SelfMeasured(std::uint32_t pcr, std::uint32_t type, base::ByteView data) {
  return Measured(pcr, type, data, data);
}

LogEvent Informational(std::uint32_t pcr, base::ByteView data) {
  LogEvent e{pcr, kEvNoAction, {}, base::Bytes(data.begin(), data.end())};
  for (crypto::Hash bank : kLogBanks) e.digests.emplace_back(crypto::DigestSize(bank), 0);
  return e;
}

base::Bytes EncodeLog(std::span<const LogEvent> events) {
  base::Bytes out;
  // The header record is in the SHA-1 layout: index, type, a zero SHA-1 digest, size, data.
  const base::Bytes spec = SpecIdEvent();
  PutU32(out, 0);
  PutU32(out, kEvNoAction);
  // These 20 bytes are there even though the header extends nothing, because the first record has
  // a fixed digest field and no digest count.
  out.insert(out.end(), 20, 0);
  PutU32(out, static_cast<std::uint32_t>(spec.size()));
  PutBytes(out, spec);
  for (const LogEvent& e : events) {
    PutU32(out, e.pcr);
    PutU32(out, e.type);
    PutU32(out, static_cast<std::uint32_t>(e.digests.size()));
    for (std::size_t i = 0; i < e.digests.size(); ++i) {
      // Digests carry no algorithm of their own; position i is bank i, so an event must not hold
      // more digests than kLogBanks has entries.
      PutU16(out, AlgorithmId(kLogBanks[i]));
      PutBytes(out, e.digests[i]);
    }
    PutU32(out, static_cast<std::uint32_t>(e.data.size()));
    PutBytes(out, e.data);
  }
  return out;
}

base::Bytes ExpectedPCR(std::span<const LogEvent> events, std::uint32_t pcr, crypto::Hash bank) {
  base::Bytes value(crypto::DigestSize(bank), 0);
  for (const LogEvent& e : events) {
    if (e.pcr != pcr || e.type == kEvNoAction) continue;
    // An extend hashes the old value followed by the event's digest: for SHA-256, 32 + 32 = 64
    // bytes in, 32 bytes out.
    base::Bytes input = value;
    PutBytes(input, e.digests[BankIndex(bank)]);
    value = crypto::Digest(bank, input);
  }
  return value;
}

}  // namespace appliance
