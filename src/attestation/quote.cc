#include "attestation/quote.h"

#include <algorithm>
#include <map>
#include <string>

#include "attestation/hash_alg.h"
#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/signature.h"
#include "tpm/legacy/tpm2/attestation.h"
#include "tpm/legacy/tpm2/public.h"
#include "tpm/tpmutil/reader.h"

namespace attestation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;

// A byte string as a typed list literal of its bytes: []byte{0x1, 0xab}.
std::string ByteLiteral(base::ByteView b) {
  std::string out = "[]byte{";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::Sprintf("0x%x", b[i]);
  }
  return out + "}";
}

bool SameBytes(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

bool HasScheme(const std::optional<tpm2::SigScheme>& scheme) {
  return scheme.has_value() && !scheme->Alg.IsNull();
}

// Checks the quote's signature over its raw bytes with the AK's key and scheme hash.
base::Error VerifySignature(const AKPublic& ak, const attestation::Quote& quote) {
  tpm::tpmutil::Reader reader(quote.Signature);
  auto sig = tpm2::DecodeSignature(reader);
  if (!sig) return base::Errorf("parse quote signature: %w", sig.error());
  auto crypto_hash = CryptoHashOf(ak.Hash);
  if (!crypto_hash) return base::Errorf("invalid public key hash: %w", crypto_hash.error());
  const base::Bytes digest = crypto::Digest(*crypto_hash, quote.Quote);
  switch (ak.Public.type()) {
    case crypto::KeyType::kEc:
      if (!sig->ECC) return base::Error("ecdsa public key provided for rsa signature");
      if (crypto::VerifyEcdsa(ak.Public, digest, crypto::EcdsaSignature{sig->ECC->R, sig->ECC->S})) {
        return base::Error("invalid quote signature");
      }
      return base::Error();
    case crypto::KeyType::kRsa:
      // PKCS #1 v1.5 with the AK's own hash, whatever scheme the signature names.
      if (!sig->RSA) return base::Error("rsa public key provided for ec signature");
      if (base::Error err = crypto::VerifyPkcs1v15(ak.Public, *crypto_hash, digest,
                                                   sig->RSA->Signature)) {
        return base::Errorf("invalid quote signature: %w", err);
      }
      return base::Error();
    case crypto::KeyType::kOther:
      break;
  }
  return base::Error("unsupported public key type crypto::PublicKey(other)");
}

// The hash of a quote's PCR bank. Only one-byte algorithm ids name a hash bank; a larger id is
// refused rather than cut to its low byte.
base::Result<Hash> SelectionHash(tpm2::Algorithm bank) {
  if (bank.value > 0xff) {
    return base::Fail(base::Errorf("invalid PCR selection hash: hash algorithm not supported: 0x%x",
                                   bank.value));
  }
  auto hash = HashAlg{static_cast<std::uint8_t>(bank.value)}.CryptoHash();
  if (!hash) return base::Fail(base::Errorf("invalid PCR selection hash: %w", hash.error()));
  return *hash;
}

}  // namespace

base::Result<AKPublic> ParseAKPublic(base::ByteView public_area) {
  auto pub = tpm2::DecodePublic(public_area);
  if (!pub) return base::Fail(base::Errorf("parsing TPM public key structure: %w", pub.error()));
  if (!pub->RSAParameters && !pub->ECCParameters) {
    return base::Fail(base::Error("parsing public key: missing asymmetric parameters"));
  }
  if (pub->RSAParameters && !HasScheme(pub->RSAParameters->Sign)) {
    return base::Fail(base::Error("parsing public key: missing rsa signature scheme"));
  }
  if (pub->ECCParameters && !HasScheme(pub->ECCParameters->Sign)) {
    return base::Fail(base::Error("parsing public key: missing ecc signature scheme"));
  }
  auto key = pub->Key();
  if (!key) return base::Fail(base::Errorf("parsing public key: %w", key.error()));

  tpm2::Algorithm scheme_hash;
  if (pub->Type == tpm2::kAlgRSA) {
    scheme_hash = pub->RSAParameters->Sign->Hash;
  } else if (pub->Type == tpm2::kAlgECC) {
    scheme_hash = pub->ECCParameters->Sign->Hash;
  } else {
    return base::Fail(base::Errorf("unsupported public key type 0x%x", pub->Type.value));
  }
  auto hash = HashFromAlgorithm(scheme_hash.value);
  if (!hash) return base::Fail(base::Errorf("invalid public key hash: %w", hash.error()));
  return AKPublic{std::move(*key), *hash};
}

base::Error AKPublic::VerifyAll(std::span<const attestation::Quote> quotes, std::span<PCR> pcrs,
                                base::ByteView nonce) const {
  if (quotes.empty()) return base::Error("no quotes were provided");
  if (nonce.empty()) return base::Error("no nonce was provided");
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    if (base::Error err = ValidateQuote(quotes[i], pcrs, nonce)) {
      return base::Errorf("quote %d: %w", i, err);
    }
  }
  std::string uncovered;
  for (const PCR& pcr : pcrs) {
    if (pcr.quote_verified) continue;
    if (!uncovered.empty()) uncovered += ", ";
    uncovered += base::Sprintf("%d (%s)", pcr.Index, HashName(pcr.DigestAlg));
  }
  if (!uncovered.empty()) return base::Errorf("some PCRs were not covered by a quote: %s", uncovered);
  return base::Error();
}

base::Error AKPublic::ValidateQuote(const attestation::Quote& quote, std::span<PCR> pcrs,
                                    base::ByteView nonce) const {
  if (base::Error err = VerifySignature(*this, quote)) return err;

  auto att = tpm2::DecodeAttestationData(quote.Quote);
  if (!att) return base::Errorf("parsing quote signature: %w", att.error());
  if (att->Type != tpm2::kTagAttestQuote || !att->AttestedQuoteInfo) {
    return base::Errorf("attestation isn't a quote, tag of type 0x%x",
                        static_cast<std::uint16_t>(att->Type));
  }
  if (!SameBytes(att->ExtraData, nonce)) {
    return base::Errorf("nonce = %s, want %s", ByteLiteral(att->ExtraData), ByteLiteral(nonce));
  }
  const tpm2::QuoteInfo& info = *att->AttestedQuoteInfo;
  auto bank = SelectionHash(info.PCRSelection.Hash);
  if (!bank) return bank.error();

  // The records of the quoted bank by index; of duplicates the later one enters the composite.
  // The composite is a hash of the values run together, so only values of the bank's digest
  // size pin each value to its index: otherwise the same bytes could be re-cut between records.
  std::map<int, const PCR*> by_index;
  for (const PCR& pcr : pcrs) {
    if (pcr.DigestAlg != *bank) continue;
    if (pcr.Digest.size() != HashSize(*bank)) {
      return base::Errorf("provided PCR %d has a %d-byte value, a %s value has %d", pcr.Index, pcr.Digest.size(),
                          HashName(*bank), HashSize(*bank));
    }
    by_index[pcr.Index] = &pcr;
  }
  auto composite_hash = CryptoHashOf(Hash);
  if (!composite_hash) return base::Errorf("invalid public key hash: %w", composite_hash.error());
  crypto::Hasher composite(*composite_hash);
  for (int index : info.PCRSelection.PCRs) {
    auto it = by_index.find(index);
    if (it == by_index.end()) return base::Errorf("quote was over PCR %d which wasn't provided", index);
    composite.Update(it->second->Digest);
  }
  const std::vector<int>& selected = info.PCRSelection.PCRs;
  for (const auto& [index, pcr] : by_index) {
    if (std::find(selected.begin(), selected.end(), index) == selected.end()) {
      return base::Errorf("provided PCR %d was not included in quote", index);
    }
  }
  if (!SameBytes(composite.Finish(), info.PCRDigest)) {
    return base::Error("quote digest didn't match pcrs provided");
  }

  // Only the values that entered the composite are proven: a duplicate record of the same
  // index and bank with another digest stays unmarked.
  for (PCR& pcr : pcrs) {
    if (pcr.DigestAlg != *bank) continue;
    auto it = by_index.find(pcr.Index);
    if (SameBytes(pcr.Digest, it->second->Digest)) pcr.quote_verified = true;
  }
  return base::Error();
}

}  // namespace attestation
