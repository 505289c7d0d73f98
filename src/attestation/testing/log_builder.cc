/*
 * Writes event-log bytes and, beside them, the PCR values that the same events produce. A factory
 * fixes the layout and the banks before any event is added. Add hashes the data once per bank,
 * updates the PCR map and hands the digests to AddRaw, which writes only to the log. A test can
 * therefore log digests that the map knows nothing about.
 */
#include "attestation/testing/log_builder.h"

#include <string_view>

namespace attestation::testing {

void PutU8(base::Bytes& out, std::uint8_t v) { out.push_back(v); }
void PutU16(base::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(base::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(base::Bytes& out, base::ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

std::uint16_t AlgorithmOf(Hash hash) {
  switch (hash) {
    case Hash::kSHA1: return 0x0004;
    case Hash::kSHA256: return 0x000B;
    case Hash::kSHA384: return 0x000C;
    case Hash::kSHA512: return 0x000D;
    case Hash::kSHA3_256: return 0x0027;
    case Hash::kSHA3_384: return 0x0028;
    case Hash::kSHA3_512: return 0x0029;
  }
  return 0;
}

base::Bytes SpecIDEventData(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& algs, std::uint8_t minor,
                            std::uint8_t major, base::ByteView vendor) {
  base::Bytes out;
  // The explicit length keeps the zero byte: 15 characters plus one zero make 16. A view built
  // from the bare literal would stop at 15 and shift each later field by one byte.
  PutBytes(out, base::AsBytes(std::string_view("Spec ID Event03\0", 16)));
  PutU32(out, 0);  // platform class
  PutU8(out, minor);
  PutU8(out, major);
  PutU8(out, 0);  // errata
  PutU8(out, 2);  // uintn size
  PutU32(out, static_cast<std::uint32_t>(algs.size()));
  for (const auto& [id, size] : algs) {
    PutU16(out, id);
    PutU16(out, size);
  }
  PutU8(out, static_cast<std::uint8_t>(vendor.size()));
  PutBytes(out, vendor);
  return out;
}

base::Bytes RawEventRecord(std::uint32_t pcr, std::uint32_t type, base::ByteView sha1, base::ByteView data) {
  base::Bytes out;
  PutU32(out, pcr);
  PutU32(out, type);
  PutBytes(out, sha1);
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  PutBytes(out, data);
  return out;
}

LogBuilder LogBuilder::CryptoAgile(std::vector<Hash> banks) {
  LogBuilder b;
  b.agile_ = true;
  b.banks_ = std::move(banks);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> algs;
  for (Hash h : b.banks_) algs.emplace_back(AlgorithmOf(h), static_cast<std::uint16_t>(HashSize(h)));
  const base::Bytes zero(20, 0);
  // The opening record uses the SHA-1 layout with a 20-byte zero digest even when SHA-1 is not
  // among the banks; the records added after it use the crypto-agile layout.
  b.log_ = RawEventRecord(0, 3, zero, SpecIDEventData(algs));
  return b;
}

LogBuilder LogBuilder::SHA1Log() {
  LogBuilder b;
  b.banks_ = {Hash::kSHA1};
  return b;
}

LogBuilder& LogBuilder::Add(std::uint32_t pcr, std::uint32_t type, base::ByteView data) {
  std::vector<base::Bytes> digests;
  for (Hash h : banks_) {
    digests.push_back(Digest(h, {data}).value());
    // The digest is already stored, so a type 3 event is still logged with one digest per bank.
    // Skipping before the map lookup matters: operator[] would create an entry, and PCRs() would
    // then list a PCR that was never extended.
    if (type == 3) continue;
    base::Bytes& value = pcrs_[{pcr, h}];
    // An empty value means that the lookup has just created the entry. A PCR starts as zeros of
    // the bank's digest size, so the first extend hashes those zeros followed by the event digest.
    if (value.empty()) value.assign(HashSize(h), 0);
    value = Digest(h, {value, digests.back()}).value();
  }
  return AddRaw(pcr, type, digests, data);
}

LogBuilder& LogBuilder::AddRaw(std::uint32_t pcr, std::uint32_t type, const std::vector<base::Bytes>& digests,
                               base::ByteView data) {
  if (!agile_) {
    PutBytes(log_, RawEventRecord(pcr, type, digests.at(0), data));
    return *this;
  }
  PutU32(log_, pcr);
  PutU32(log_, type);
  PutU32(log_, static_cast<std::uint32_t>(digests.size()));
  for (std::size_t i = 0; i < digests.size(); ++i) {
    // Digests are matched to banks by position, and at() throws when there are more digests than
    // banks.
    PutU16(log_, AlgorithmOf(banks_.at(i)));
    PutBytes(log_, digests[i]);
  }
  PutU32(log_, static_cast<std::uint32_t>(data.size()));
  PutBytes(log_, data);
  return *this;
}

base::Bytes LogBuilder::PCRValue(std::uint32_t pcr, Hash bank) const {
  auto it = pcrs_.find({pcr, bank});
  return it == pcrs_.end() ? base::Bytes(HashSize(bank), 0) : it->second;
}

std::vector<PCR> LogBuilder::PCRs() const {
  std::vector<PCR> out;
  for (Hash h : banks_) {
    for (const auto& [key, value] : pcrs_) {
      // The map sorts by PCR index before bank, so the outer loop over the banks is what groups
      // the result by bank, in the order given to the factory.
      if (key.second == h) out.push_back(PCR{static_cast<int>(key.first), value, h});
    }
  }
  return out;
}

}  // namespace attestation::testing
