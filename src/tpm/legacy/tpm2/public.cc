/*
 * Converts a TPMT_PUBLIC between its wire form and a record, and derives a usable public key and
 * the object's name from that record. Decoding reads a common header, then lets the type choose
 * one parameter decoder, which fills the single matching optional field. Encoding mirrors this
 * step by step, and the name is a hash over the encoded bytes, so the field order in each decode
 * and encode pair has to stay identical. Errors gain a prefix at most levels, giving a path to the
 * field that failed.
 */
#include "tpm/legacy/tpm2/public.h"

#include "base/format.h"
#include "crypto/digest.h"
#include "tpm/legacy/tpm2/name.h"

namespace tpm::legacy::tpm2 {
namespace {

using tpmutil::Reader;
using tpmutil::UnpackBuf;

// Appends the wire form of `values` to `out`.
template <class... Ts>
base::Error Append(base::Bytes& out, const Ts&... values) {
  // Packing finishes before `out` is touched, so a failure here adds none of these values.
  auto bytes = tpmutil::Pack(values...);
  if (!bytes) return bytes.error();
  out.insert(out.end(), bytes->begin(), bytes->end());
  return {};
}

// ---- Decoding ----

base::Result<std::optional<SymScheme>> decodeSymScheme(Reader& r) {
  SymScheme s;
  if (base::Error err = UnpackBuf(r, &s.Alg)) return base::Fail(base::Errorf("decoding Alg: %w", err));
  // A null algorithm ends the scheme on the wire: no key size or mode follows, and reading them
  // would swallow the next field. The absent scheme is a success holding an empty optional,
  // distinct from an error.
  if (s.Alg == kAlgNull) return std::optional<SymScheme>();
  if (base::Error err = UnpackBuf(r, &s.KeyBits, &s.Mode)) {
    return base::Fail(base::Errorf("decoding KeyBits, Mode: %w", err));
  }
  return std::optional<SymScheme>(s);
}

base::Result<std::optional<SigScheme>> decodeSigScheme(Reader& r) {
  SigScheme s;
  if (base::Error err = UnpackBuf(r, &s.Alg)) return base::Fail(base::Errorf("decoding Alg: %w", err));
  if (s.Alg == kAlgNull) return std::optional<SigScheme>();
  if (base::Error err = UnpackBuf(r, &s.Hash)) return base::Fail(base::Errorf("decoding Hash: %w", err));
  // Only some signature algorithms carry a count after the hash; the encoder asks the same
  // question, so both sides agree on the length.
  if (s.Alg.UsesCount()) {
    if (base::Error err = UnpackBuf(r, &s.Count)) {
      return base::Fail(base::Errorf("decoding Count: %w", err));
    }
  }
  return std::optional<SigScheme>(s);
}

base::Result<std::optional<KDFScheme>> decodeKDFScheme(Reader& r) {
  KDFScheme s;
  if (base::Error err = UnpackBuf(r, &s.Alg)) return base::Fail(base::Errorf("decoding Alg: %w", err));
  if (s.Alg == kAlgNull) return std::optional<KDFScheme>();
  if (base::Error err = UnpackBuf(r, &s.Hash)) return base::Fail(base::Errorf("decoding Hash: %w", err));
  return std::optional<KDFScheme>(s);
}

base::Result<RSAParams> decodeRSAParams(Reader& r) {
  RSAParams p;
  auto sym = decodeSymScheme(r);
  if (!sym) return base::Fail(base::Errorf("decoding Symmetric: %w", sym.error()));
  p.Symmetric = *sym;
  auto sign = decodeSigScheme(r);
  if (!sign) return base::Fail(base::Errorf("decoding Sign: %w", sign.error()));
  p.Sign = *sign;
  // The exponent is stored as it was read, including 0, so that encoding restores the same bytes;
  // Key() does the interpretation.
  if (base::Error err = UnpackBuf(r, &p.KeyBits, &p.ExponentRaw, &p.ModulusRaw)) {
    return base::Fail(base::Errorf("decoding KeyBits, Exponent, Modulus: %w", err));
  }
  return p;
}

base::Result<ECCParams> decodeECCParams(Reader& r) {
  ECCParams p;
  auto sym = decodeSymScheme(r);
  if (!sym) return base::Fail(base::Errorf("decoding Symmetric: %w", sym.error()));
  p.Symmetric = *sym;
  auto sign = decodeSigScheme(r);
  if (!sign) return base::Fail(base::Errorf("decoding Sign: %w", sign.error()));
  p.Sign = *sign;
  // The curve stands between the signature scheme and the KDF scheme, and the point's two
  // coordinates come last.
  if (base::Error err = UnpackBuf(r, &p.CurveID)) {
    return base::Fail(base::Errorf("decoding CurveID: %w", err));
  }
  auto kdf = decodeKDFScheme(r);
  if (!kdf) return base::Fail(base::Errorf("decoding KDF: %w", kdf.error()));
  p.KDF = *kdf;
  if (base::Error err = UnpackBuf(r, &p.Point.XRaw, &p.Point.YRaw)) {
    return base::Fail(base::Errorf("decoding Point: %w", err));
  }
  return p;
}

base::Result<SymCipherParams> decodeSymCipherParams(Reader& r) {
  SymCipherParams p;
  auto sym = decodeSymScheme(r);
  if (!sym) return base::Fail(base::Errorf("decoding Symmetric: %w", sym.error()));
  p.Symmetric = *sym;
  if (base::Error err = UnpackBuf(r, &p.Unique)) {
    return base::Fail(base::Errorf("decoding Unique: %w", err));
  }
  return p;
}

// The algorithm, already read into `p` by the caller, decides what follows: one hash for HMAC, a
// hash and a KDF for XOR, nothing for null. An unknown algorithm must fail, since the length of
// its parameters is not known and the unique field after them could not be found.
base::Error decodeKeyedHashScheme(Reader& r, KeyedHashParams& p) {
  switch (p.Alg.value) {
    case kAlgHMAC.value:
      return UnpackBuf(r, &p.Hash);
    case kAlgXOR.value:
      return UnpackBuf(r, &p.Hash, &p.KDF);
    case kAlgNull.value:
      return {};
    default:
      return base::Errorf("unsupported KeyedHash Algorithm: 0x%x", p.Alg.value);
  }
}

base::Result<KeyedHashParams> decodeKeyedHashParams(Reader& r) {
  KeyedHashParams p;
  if (base::Error err = UnpackBuf(r, &p.Alg)) return base::Fail(base::Errorf("decoding Alg: %w", err));
  if (base::Error err = decodeKeyedHashScheme(r, p)) {
    return base::Fail(base::Errorf("decoding Alg Params: %w", err));
  }
  if (base::Error err = UnpackBuf(r, &p.Unique)) {
    return base::Fail(base::Errorf("decoding Unique: %w", err));
  }
  return p;
}

// ---- Encoding ----

base::Error encode(base::Bytes& out, const std::optional<SymScheme>& s) {
  // A missing scheme and one whose algorithm is null both become the bare null algorithm, which
  // the decoder turns back into a missing scheme.
  if (!s || s->Alg.IsNull()) return Append(out, kAlgNull);
  return Append(out, s->Alg, s->KeyBits, s->Mode);
}

base::Error encode(base::Bytes& out, const std::optional<SigScheme>& s) {
  if (!s || s->Alg.IsNull()) return Append(out, kAlgNull);
  if (s->Alg.UsesCount()) return Append(out, s->Alg, s->Hash, s->Count);
  return Append(out, s->Alg, s->Hash);
}

base::Error encode(base::Bytes& out, const std::optional<KDFScheme>& s) {
  if (!s || s->Alg.IsNull()) return Append(out, kAlgNull);
  return Append(out, s->Alg, s->Hash);
}

base::Error encode(base::Bytes& out, const RSAParams& p) {
  if (base::Error err = encode(out, p.Symmetric)) return base::Errorf("encoding Symmetric: %w", err);
  if (base::Error err = encode(out, p.Sign)) return base::Errorf("encoding Sign: %w", err);
  if (base::Error err = Append(out, p.KeyBits, p.ExponentRaw, p.ModulusRaw)) {
    return base::Errorf("encoding KeyBits, Exponent, Modulus: %w", err);
  }
  return {};
}

base::Error encode(base::Bytes& out, const ECCParams& p) {
  if (base::Error err = encode(out, p.Symmetric)) return base::Errorf("encoding Symmetric: %w", err);
  if (base::Error err = encode(out, p.Sign)) return base::Errorf("encoding Sign: %w", err);
  if (base::Error err = Append(out, p.CurveID)) return base::Errorf("encoding CurveID: %w", err);
  if (base::Error err = encode(out, p.KDF)) return base::Errorf("encoding KDF: %w", err);
  if (base::Error err = Append(out, p.Point.XRaw, p.Point.YRaw)) {
    return base::Errorf("encoding Point: %w", err);
  }
  return {};
}

base::Error encode(base::Bytes& out, const SymCipherParams& p) {
  if (base::Error err = encode(out, p.Symmetric)) return base::Errorf("encoding Symmetric: %w", err);
  if (base::Error err = Append(out, p.Unique)) return base::Errorf("encoding Unique: %w", err);
  return {};
}

base::Error encode(base::Bytes& out, const KeyedHashParams& p) {
  // The switch only collects the error, so that each scheme failure gets the same prefix below and
  // the unique field is written in one place.
  base::Error err;
  switch (p.Alg.value) {
    case kAlgHMAC.value:
      err = Append(out, p.Alg, p.Hash);
      break;
    case kAlgXOR.value:
      err = Append(out, p.Alg, p.Hash, p.KDF);
      break;
    case kAlgNull.value:
      err = Append(out, p.Alg);
      break;
    default:
      err = base::Errorf("unsupported KeyedHash Algorithm: 0x%x", p.Alg.value);
  }
  if (err) return base::Errorf("encoding Alg Params: %w", err);
  if (base::Error e = Append(out, p.Unique)) return base::Errorf("encoding Unique: %w", e);
  return {};
}

base::Error encodeParameters(base::Bytes& out, const Public& pub) {
  // Only the record matching the type is looked at; parameters of other types that happen to be
  // set have no effect.
  switch (pub.Type.value) {
    case kAlgRSA.value:
      return pub.RSAParameters ? encode(out, *pub.RSAParameters) : base::Error();
    case kAlgECC.value:
      return pub.ECCParameters ? encode(out, *pub.ECCParameters) : base::Error();
    case kAlgKeyedHash.value:
      // This writes the null algorithm and a 16-bit length of 0, which is the encoding of a keyed
      // hash with no scheme and an empty unique field.
      if (!pub.KeyedHashParameters) return Append(out, kAlgNull, std::uint16_t{0});
      return encode(out, *pub.KeyedHashParameters);
    case kAlgSymCipher.value:
      // No output is defined without the record; the empty record (no scheme, empty unique
      // field) keeps the encoding a well-formed TPMT_PUBLIC.
      return encode(out, pub.SymCipherParameters.value_or(SymCipherParams{}));
    default:
      return base::Errorf("unsupported type in TPMT_PUBLIC: 0x%x", pub.Type.value);
  }
}

// Decodes one parameter set into `field`.
template <class T>
base::Error DecodeInto(Reader& r, base::Result<T> (*decode)(Reader&), std::optional<T>& field) {
  auto params = decode(r);
  if (!params) return params.error();
  field = std::move(*params);
  return {};
}

}  // namespace

base::Result<Public> DecodePublic(base::ByteView data) {
  Reader r(data);
  Public pub;
  // These four fields are common to every type, and the type among them must be known before the
  // parameters can be read.
  if (base::Error err = UnpackBuf(r, &pub.Type, &pub.NameAlg, &pub.Attributes, &pub.AuthPolicy)) {
    return base::Fail(base::Errorf("decoding TPMT_PUBLIC: %w", err));
  }
  base::Error err;
  switch (pub.Type.value) {
    case kAlgRSA.value:
      err = DecodeInto(r, decodeRSAParams, pub.RSAParameters);
      break;
    case kAlgKeyedHash.value:
      err = DecodeInto(r, decodeKeyedHashParams, pub.KeyedHashParameters);
      break;
    case kAlgECC.value:
      err = DecodeInto(r, decodeECCParams, pub.ECCParameters);
      break;
    case kAlgSymCipher.value:
      err = DecodeInto(r, decodeSymCipherParams, pub.SymCipherParameters);
      break;
    default:
      // The layout of the parameters depends on the type, so an unknown one cannot be read any
      // further.
      return base::Fail(base::Errorf("unsupported type in TPMT_PUBLIC: 0x%x", pub.Type.value));
  }
  if (err) return base::Fail(err);
  return pub;
}

// Produces the bytes that Name() hashes. A change in order, width or default values here changes
// the computed names, and comparisons with names reported by a TPM would then fail.
base::Result<base::Bytes> Public::Encode() const {
  base::Bytes out;
  if (base::Error err = Append(out, Type, NameAlg, Attributes, AuthPolicy)) {
    return base::Fail(base::Errorf("encoding Type, NameAlg, Attributes, AuthPolicy: %w", err));
  }
  if (base::Error err = encodeParameters(out, *this)) {
    return base::Fail(base::Errorf(
        "encoding RSAParameters, ECCParameters, SymCipherParameters or KeyedHash: %w", err));
  }
  return out;
}

// Only RSA and ECC areas describe an asymmetric key; keyed-hash and symmetric-cipher areas end in
// the default case. The record is tested separately from the type because a Public filled in by
// hand can have one without the other.
base::Result<crypto::PublicKey> Public::Key() const {
  switch (Type.value) {
    case kAlgRSA.value: {
      if (!RSAParameters) return base::Fail(base::Error("RSA public area has no RSA parameters"));
      // In a TPM public area an exponent of 0 stands for the default 65537; another value, such as
      // 3, is used as given.
      const std::uint64_t exponent =
          RSAParameters->ExponentRaw == 0 ? 65537 : RSAParameters->ExponentRaw;
      return crypto::PublicKey::FromRsa(RSAParameters->ModulusRaw, exponent);
    }
    case kAlgECC.value: {
      if (!ECCParameters) return base::Fail(base::Error("ECC public area has no ECC parameters"));
      const auto curve = static_cast<std::uint16_t>(ECCParameters->CurveID);
      // A curve identifier can be decoded without any implementation behind it, so an unsupported
      // curve first shows up here and not in DecodePublic.
      std::optional<int> nid = LookupCurve(ECCParameters->CurveID);
      if (!nid) {
        return base::Fail(base::Errorf("no curve implementation matches TPM curve 0x%x", curve));
      }
      return crypto::PublicKey::FromEc(*nid, ECCParameters->Point.XRaw, ECCParameters->Point.YRaw);
    }
    default:
      return base::Fail(base::Errorf("unsupported public key type 0x%x", Type.value));
  }
}

// Hashes the whole encoding with the area's own name algorithm and keeps that algorithm beside the
// digest. A successful result has a digest and no handle, which MatchesPublic relies on. Encoding
// runs first, so its error is the one reported when the name algorithm is unsupported too.
base::Result<tpm2::Name> Public::Name() const {
  auto encoded = Encode();
  if (!encoded) return base::Fail(encoded.error());
  auto hash = NameAlg.Hash();
  if (!hash) return base::Fail(hash.error());
  tpm2::Name name;
  name.Digest = HashValue{NameAlg, crypto::Digest(*hash, *encoded)};
  return name;
}

}  // namespace tpm::legacy::tpm2
