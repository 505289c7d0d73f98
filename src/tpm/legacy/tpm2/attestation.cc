/*
 * Decodes TPM attestation structures, creation data and signatures from their wire form into plain
 * structs. Each decoder pulls fields from one Reader in wire order, so every step depends on the
 * ones before it having consumed exactly their own bytes. The first failure ends the decoding, and
 * no partly filled struct is returned. Most errors are wrapped with the name of the field or group
 * being read. No signature or digest is verified here: success says only that the bytes have the
 * expected shape.
 */
#include "tpm/legacy/tpm2/attestation.h"

#include "base/format.h"

namespace tpm::legacy::tpm2 {
namespace {

using tpmutil::Reader;
using tpmutil::UnpackBuf;

// Reads one TPMS_PCR_SELECTION; its PCR indices only when `indices` is set.
base::Error decodePCRSelection(Reader& r, PCRSelection& sel, bool indices) {
  std::uint8_t size = 0;
  if (base::Error err = UnpackBuf(r, &sel.Hash, &size)) return err;
  // Taking the bitmap moves the reader on even when the indices are not wanted; otherwise the next
  // selection would start in the middle of this one.
  auto bitmap = r.Take(size);
  if (!bitmap) return bitmap.error();
  if (!indices) return {};
  for (std::size_t byte = 0; byte < bitmap->size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // The lowest bit of each byte is its lowest PCR. A bitmap of 01 80 gives PCR 0 (byte 0, bit
      // 0) and PCR 15 (byte 1, bit 7), so the list comes out ascending and without duplicates.
      if ((*bitmap)[byte] & (1u << bit)) sel.PCRs.push_back(static_cast<int>(byte * 8 + bit));
    }
  }
  return {};
}

// A TPML_PCR_SELECTION of exactly one bank (a count of 0 reads as one empty selection). Every
// selection the count announces is read, so a short input ends in its read error first; only
// the first is kept, so a hostile count over a long input costs no memory.
base::Result<PCRSelection> decodeOneTPMLPCRSelection(Reader& r) {
  std::uint32_t count = 0;
  if (base::Error err = UnpackBuf(r, &count)) return base::Fail(err);
  PCRSelection first;
  for (std::uint32_t i = 0; i < count; ++i) {
    PCRSelection other;
    // With a count of 3, the first pass fills `first` with its indices; the other two read into a
    // scratch selection that is dropped at the end of each pass, and the count check below then
    // fails.
    if (base::Error err = decodePCRSelection(r, i == 0 ? first : other, i == 0)) return base::Fail(err);
  }
  if (count > 1) {
    return base::Fail(base::Errorf("got %d TPMS_PCR_SELECTION items in TPML_PCR_SELECTION, expected 1", count));
  }
  return first;
}

base::Result<CertifyInfo> decodeCertifyInfo(Reader& r) {
  CertifyInfo ci;
  auto name = DecodeName(r);
  // Both fields are names of the same form, so the prefix is what tells a reader of the error
  // which of the two was bad.
  if (!name) return base::Fail(base::Errorf("decoding Name: %w", name.error()));
  ci.Name = std::move(*name);
  auto qualified = DecodeName(r);
  if (!qualified) return base::Fail(base::Errorf("decoding QualifiedName: %w", qualified.error()));
  ci.QualifiedName = std::move(*qualified);
  return ci;
}

base::Result<QuoteInfo> decodeQuoteInfo(Reader& r) {
  QuoteInfo qi;
  auto sel = decodeOneTPMLPCRSelection(r);
  if (!sel) return base::Fail(base::Errorf("decoding PCRSelection: %w", sel.error()));
  qi.PCRSelection = std::move(*sel);
  if (base::Error err = UnpackBuf(r, &qi.PCRDigest)) {
    return base::Fail(base::Errorf("decoding PCRDigest: %w", err));
  }
  return qi;
}

base::Result<CreationInfo> decodeCreationInfo(Reader& r) {
  CreationInfo ci;
  auto name = DecodeName(r);
  if (!name) return base::Fail(base::Errorf("decoding Name: %w", name.error()));
  ci.Name = std::move(*name);
  if (base::Error err = UnpackBuf(r, &ci.OpaqueDigest)) {
    return base::Fail(base::Errorf("decoding Digest: %w", err));
  }
  return ci;
}

// A TPM2B read as an unsigned big-endian integer, without its leading zeros.
base::Bytes Unsigned(const tpmutil::U16Bytes& b) {
  // The bytes 00 00 01 A0 become 01 A0; an empty or all-zero input becomes empty, which stands for
  // zero.
  auto first = b.begin();
  while (first != b.end() && *first == 0) ++first;
  return base::Bytes(first, b.end());
}

}  // namespace

base::Result<AttestationData> DecodeAttestationData(base::ByteView data) {
  Reader r(data);
  AttestationData ad;
  if (base::Error err = UnpackBuf(r, &ad.Magic, &ad.Type)) {
    return base::Fail(base::Errorf("decoding Magic/Type: %w", err));
  }
  // Checked before the rest is read, so that foreign input gets this error and not a confusing one
  // from a later field. The value alone proves no origin, as anyone can write these bytes.
  if (ad.Magic != kTPMGeneratedValue) {
    return base::Fail(base::Errorf("incorrect magic value: %x", ad.Magic));
  }
  auto signer = DecodeName(r);
  if (!signer) return base::Fail(base::Errorf("decoding QualifiedSigner: %w", signer.error()));
  ad.QualifiedSigner = std::move(*signer);
  // The argument order is the wire order and must stay so: a swap of two fields of equal size
  // would decode without an error and give wrong values.
  if (base::Error err = UnpackBuf(r, &ad.ExtraData, &ad.ClockInfo.Clock, &ad.ClockInfo.ResetCount,
                                  &ad.ClockInfo.RestartCount, &ad.ClockInfo.Safe,
                                  &ad.FirmwareVersion)) {
    return base::Fail(base::Errorf("decoding ExtraData/ClockInfo/FirmwareVersion: %w", err));
  }
  // The type decides how the remaining bytes are read, and only the matching Attested member is
  // filled. Callers should look at Type before using one of them.
  switch (static_cast<std::uint16_t>(ad.Type)) {
    case 0x8017: {
      auto info = decodeCertifyInfo(r);
      if (!info) return base::Fail(base::Errorf("decoding AttestedCertifyInfo: %w", info.error()));
      ad.AttestedCertifyInfo = std::move(*info);
      break;
    }
    case 0x8018: {
      auto info = decodeQuoteInfo(r);
      if (!info) return base::Fail(base::Errorf("decoding AttestedQuoteInfo: %w", info.error()));
      ad.AttestedQuoteInfo = std::move(*info);
      break;
    }
    case 0x801A: {
      auto info = decodeCreationInfo(r);
      if (!info) return base::Fail(base::Errorf("decoding AttestedCreationInfo: %w", info.error()));
      ad.AttestedCreationInfo = std::move(*info);
      break;
    }
    // A type without a decoder is refused instead of being returned with its header alone: 0x8019,
    // for example, ends here with "got type 0x8019".
    default:
      return base::Fail(base::Errorf(
          "only Quote, Certify & Creation attestation structures are supported, got type 0x%x",
          static_cast<std::uint16_t>(ad.Type)));
  }
  return ad;
}

base::Result<CreationData> DecodeCreationData(base::ByteView data) {
  Reader r(data);
  CreationData cd;
  // Creation data has no magic value or type in front, so nothing at its start identifies it;
  // other input shows up only if a later field fails to decode.
  auto sel = decodeOneTPMLPCRSelection(r);
  if (!sel) return base::Fail(base::Errorf("decodeOneTPMLPCRSelection returned error %w", sel.error()));
  cd.PCRSelection = std::move(*sel);
  if (base::Error err = UnpackBuf(r, &cd.PCRDigest, &cd.Locality, &cd.ParentNameAlg)) {
    return base::Fail(base::Errorf("decoding PCRDigest, Locality, ParentNameAlg: %w", err));
  }
  auto parent = DecodeName(r);
  if (!parent) return base::Fail(base::Errorf("decoding ParentName: %w", parent.error()));
  cd.ParentName = std::move(*parent);
  auto qualified = DecodeName(r);
  if (!qualified) {
    return base::Fail(base::Errorf("decoding ParentQualifiedName: %w", qualified.error()));
  }
  cd.ParentQualifiedName = std::move(*qualified);
  if (base::Error err = UnpackBuf(r, &cd.OutsideInfo)) {
    return base::Fail(base::Errorf("decoding OutsideInfo: %w", err));
  }
  return cd;
}

// Takes the caller's reader instead of a byte view, so a signature can be read from the middle of
// a larger input; on success the reader stands just after it.
base::Result<Signature> DecodeSignature(Reader& r) {
  Signature sig;
  if (base::Error err = UnpackBuf(r, &sig.Alg)) return base::Fail(base::Errorf("decoding Alg: %w", err));
  switch (sig.Alg.value) {
    case kAlgRSASSA.value:
    // Both RSA schemes share one layout, a hash identifier and then the signature bytes, so
    // sig.Alg is what tells them apart afterwards.
    case kAlgRSAPSS.value: {
      SignatureRSA rsa;
      if (base::Error err = UnpackBuf(r, &rsa.HashAlg, &rsa.Signature)) {
        return base::Fail(base::Errorf("decoding RSA: %w", err));
      }
      sig.RSA = std::move(rsa);
      return sig;
    }
    case kAlgECDSA.value: {
      SignatureECC ecc;
      tpmutil::U16Bytes r_raw, s_raw;
      if (base::Error err = UnpackBuf(r, &ecc.HashAlg, &r_raw, &s_raw)) {
        return base::Fail(base::Errorf("decoding ECC: %w", err));
      }
      // Without leading zeros, equal numbers have equal bytes whatever padding they arrived with.
      // R and S may therefore be shorter than the curve's field size, and code that needs a fixed
      // width has to pad them on the left.
      ecc.R = Unsigned(r_raw);
      ecc.S = Unsigned(s_raw);
      sig.ECC = std::move(ecc);
      return sig;
    }
    // The null algorithm ends here too, as "unsupported signature algorithm 0x10", so an absent
    // signature is an error and not an empty result.
    default:
      return base::Fail(base::Errorf("unsupported signature algorithm 0x%x", sig.Alg.value));
  }
}

}  // namespace tpm::legacy::tpm2
