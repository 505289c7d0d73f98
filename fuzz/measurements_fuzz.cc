// The measurement document, both ways. The first byte picks the way (its low bit).
//
// Reading (even): the rest is a document. One that reads is written back in the tool's form
// (keys in order, Base64 or null for an empty string) and reads again as the same measurements.
//
// Writing (odd): the rest is, in fuzz_input.h's framing, the endorsement key (a chunk), a byte of
// record count (below 16) and per record a byte of PCR index (below 24), a byte of bank, the
// digest (a chunk) and a byte whose low bit marks the value as proved by a quote; then a byte of
// Secure Boot state (0 none, 1 disabled, else enabled) and, for an enabled one, a byte of count
// and that many DER certificates (chunks; those that do not parse are left out). The writer must
// succeed exactly when the document can be sound, checked here on its own: at least 8 records,
// and PCRs 0, 4 and 7 each with one record in the first record's bank, proved by a quote; a
// written document reads back with the key, those three values and the certificates in PEM form.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "attestation/pcr.h"
#include "attestation/secureboot.h"
#include "base/base64/base64.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "fuzz/fuzz_input.h"
#include "offline/common/measurements/measurements.h"

namespace {

namespace m = offline::common::measurements;
using nlohmann::json;

void Read(std::string_view document) {
  const auto got = m::ParseMeasurements(document);
  if (!got) return;
  json written = json::object();
  for (const auto& [key, list] : *got) {
    json values = json::array();
    for (const base::Bytes& bytes : list) {
      values.push_back(bytes.empty() ? json(nullptr) : json(base::base64::Encode(bytes)));
    }
    written[key] = std::move(values);
  }
  const auto again = m::ParseMeasurements(written.dump());
  if (!again || *again != *got) __builtin_trap();
}

constexpr attestation::Hash kBanks[] = {attestation::Hash::kSHA1, attestation::Hash::kSHA256,
                                        attestation::Hash::kSHA384, attestation::Hash::kSHA512};

void Write(fuzz::FuzzInput& in) {
  const base::Bytes ek = in.ChunkBytes();
  std::vector<attestation::PCR> pcrs(in.Byte() % 16);
  for (attestation::PCR& pcr : pcrs) {
    pcr.Index = in.Byte() % 24;
    pcr.DigestAlg = kBanks[in.Byte() % 4];
    pcr.Digest = in.ChunkBytes();
    pcr.quote_verified = in.Byte() & 1;
  }
  const std::uint8_t mode = in.Byte();
  attestation::SecurebootState state;
  state.Enabled = mode > 1;
  if (state.Enabled) {
    for (int n = in.Byte() % 4; n > 0; --n) {
      if (auto cert = crypto::Certificate::ParseDer(in.Chunk())) state.PermittedKeys.push_back(*std::move(cert));
    }
  }

  // What a sound document holds, found here apart from the writer.
  bool sound = pcrs.size() >= 8 && !(state.Enabled && state.PermittedKeys.empty());
  std::map<int, base::Bytes> proved;
  for (int index : {0, 4, 7}) {
    int found = 0;
    for (const attestation::PCR& pcr : pcrs) {
      if (pcr.Index != index || pcr.DigestAlg != pcrs.front().DigestAlg) continue;
      ++found;
      if (pcr.quote_verified) proved[index] = pcr.Digest;
    }
    if (found != 1 || !proved.contains(index)) sound = false;
  }

  const auto document = m::FormatMeasurements(ek, pcrs, mode == 0 ? nullptr : &state);
  if (document.has_value() != sound) __builtin_trap();
  if (!document) return;
  const auto got = m::ParseMeasurements(*document);
  if (!got || got->size() != (state.Enabled ? 5u : 4u)) __builtin_trap();
  if (got->at("ek") != std::vector<base::Bytes>{ek}) __builtin_trap();
  for (int index : {0, 4, 7}) {
    if (got->at("pcr" + std::to_string(index)) != std::vector<base::Bytes>{proved[index]}) __builtin_trap();
  }
  if (!state.Enabled) return;
  const std::vector<base::Bytes>& keys = got->at("permittedKeys");
  if (keys.size() != state.PermittedKeys.size()) __builtin_trap();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto block = crypto::FirstPemBlock(std::string_view(reinterpret_cast<const char*>(keys[i].data()), keys[i].size()));
    if (!block || block->label != "CERTIFICATE" || block->der != state.PermittedKeys[i].Der()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    Read(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  fuzz::FuzzInput in(data + 1, size - 1);
  Write(in);
  return 0;
}
