// Feeds quote verification an attestation key, a nonce, quotes and PCR values, and checks what a
// verification promises the state check: a PCR record is marked as verified only when a quote
// that carries the nonce covers exactly that value, also when a later quote fails.
//
// The input, in the fields of fuzz_input.h:
//   byte: mode; bit 0 the stand-in key's kind (RSA, ECC), bit 1 the key's TPMT_PUBLIC comes
//         from the input (a chunk) rather than from the stand-in, bit 2 each quote is signed
//         by the stand-in rather than followed by a signature chunk;
//   chunk: the nonce;
//   byte: the number of quotes (at most 3); per quote a chunk of TPMS_ATTEST [, a chunk of
//         TPMT_SIGNATURE];
//   the PCR records to the end: per record a byte of index (0xff: a 32-bit big-endian index
//   follows), a byte of hash number, a chunk of value.
// With the stand-in signing, the fuzzer's quotes pass the signature check and reach the nonce,
// selection and composite checks. Seeds: the quotes of the test appliance's answers, with their
// own key and signatures and re-signed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "attestation/quote.h"
#include "crypto/digest.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/tpm_signer.h"
#include "tpm/legacy/tpm2/attestation.h"

namespace {

namespace tpm2 = tpm::legacy::tpm2;
using attestation::PCR;

// Whether `pcr` holds a value that `quote` proved: the quote is over its bank and index, and the
// composite of the records that the quote's selection picks (the last one of each index), hashed
// with the key's hash, is the quote's digest, with `pcr`'s value among them.
bool Proves(const attestation::AKPublic& ak, const attestation::Quote& quote, std::span<const PCR> pcrs,
            const PCR& pcr, base::ByteView nonce) {
  auto att = tpm2::DecodeAttestationData(quote.Quote);
  if (!att || !att->AttestedQuoteInfo) return false;
  if (!std::ranges::equal(att->ExtraData, nonce)) return false;
  const tpm2::PCRSelection& sel = att->AttestedQuoteInfo->PCRSelection;
  auto bank = attestation::HashFromAlgorithm(sel.Hash.value);
  if (!bank || *bank != pcr.DigestAlg) return false;
  std::map<int, const PCR*> last;
  for (const PCR& p : pcrs) {
    if (p.DigestAlg == *bank) last[p.Index] = &p;
  }
  if (std::ranges::find(sel.PCRs, pcr.Index) == sel.PCRs.end()) return false;
  if (last[pcr.Index]->Digest != pcr.Digest) return false;
  auto hash = attestation::CryptoHashOf(ak.Hash);
  if (!hash) return false;
  crypto::Hasher composite(*hash);
  for (int index : sel.PCRs) {
    auto it = last.find(index);
    if (it == last.end()) return false;
    composite.Update(it->second->Digest);
  }
  return std::ranges::equal(composite.Finish(), att->AttestedQuoteInfo->PCRDigest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const fuzz::TpmSigner& signer = mode & 1 ? fuzz::TpmSigner::Ecc() : fuzz::TpmSigner::Rsa();
  const bool own_key = mode & 2;
  const bool sign = mode & 4;

  base::Bytes area;
  if (own_key) {
    area = in.ChunkBytes();
  } else {
    auto encoded = signer.Area().Encode();
    if (!encoded) __builtin_trap();
    area = std::move(*encoded);
  }
  auto ak = attestation::ParseAKPublic(area);
  const base::ByteView nonce = in.Chunk();

  std::vector<attestation::Quote> quotes(in.Byte() % 4);
  for (attestation::Quote& quote : quotes) {
    quote.Quote = in.ChunkBytes();
    quote.Signature = sign ? signer.Sign(quote.Quote) : in.ChunkBytes();
  }
  std::vector<PCR> pcrs;
  while (!in.empty()) {
    PCR pcr;
    std::uint32_t index = in.Byte();
    if (index == 0xff) {
      for (int i = 0; i < 4; ++i) index = index << 8 | in.Byte();
    }
    pcr.Index = static_cast<int>(index);
    auto bank = attestation::HashFromNumber(in.Byte());
    pcr.Digest = in.ChunkBytes();
    if (!bank) continue;
    pcr.DigestAlg = *bank;
    pcrs.push_back(std::move(pcr));
  }
  if (!ak) return 0;

  const base::Error err = ak->VerifyAll(quotes, pcrs, nonce);
  for (const PCR& pcr : pcrs) {
    if (!pcr.quote_verified) {
      if (!err) __builtin_trap();  // a pass leaves a value unproven
      continue;
    }
    const bool proven = std::ranges::any_of(
        quotes, [&](const attestation::Quote& quote) { return Proves(*ak, quote, pcrs, pcr, nonce); });
    if (!proven) __builtin_trap();  // a value marked that no quote proved
  }
  return 0;
}
