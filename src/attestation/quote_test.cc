/*
 * Builds TPM 2.0 quotes in software and checks which ones VerifyAll accepts, and which encoded
 * public areas ParseAKPublic turns into a key. A QuoteSpec is encoded by Attest, signed by Sign,
 * and the resulting Quote goes to VerifyAll with PCR records and the expected nonce. HonestQuote
 * derives the spec from the records themselves, while the refusal tests bend one thing at a time.
 * VerifyAll writes quote_verified into the records it is given, so tests hand it mutable vectors
 * and check the marks afterwards. The two shared keys are generated once per process.
 */
#include "attestation/quote.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "crypto/signature.h"
#include "tpm/legacy/tpm2/public.h"

namespace attestation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;

// Big-endian TPM wire writer for hand-made structures.
struct Wire {
  base::Bytes b;
  Wire& U8(std::uint8_t v) { b.push_back(v); return *this; }
  // The high byte goes first, so U16(0x8018) appends 80 18; U32 and U64 split themselves into
  // halves and end up here.
  Wire& U16(std::uint16_t v) { return U8(v >> 8).U8(v & 0xff); }
  Wire& U32(std::uint32_t v) { return U16(v >> 16).U16(v & 0xffff); }
  Wire& U64(std::uint64_t v) { return U32(v >> 32).U32(v & 0xffffffff); }
  Wire& Raw(base::ByteView v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  // Writes a 16-bit length and then the bytes: an empty view becomes 00 00, and the four-byte
  // kNonce becomes 00 04 de ad be ef. The length is cast to 16 bits, so `v` must stay below 65536
  // bytes.
  Wire& Sized(base::ByteView v) { return U16(static_cast<std::uint16_t>(v.size())).Raw(v); }
};

// A software attestation key: its private half signs hand-made quotes.
struct SoftKey {
  crypto::PrivateKey key;
  AKPublic ak;
  bool rsa;
};

// Pairs a fresh key with an AK record whose hash is SHA-256, the hash that Composite and Sign also
// use. The public half is taken before the private key is moved into the result.
SoftKey MakeKey(bool rsa) {
  auto key = rsa ? crypto::PrivateKey::GenerateRsa(2048) : crypto::PrivateKey::GenerateEc(crypto::kNidP256);
  EXPECT_TRUE(key);
  crypto::PublicKey pub = key->Public();
  return SoftKey{std::move(*key), AKPublic{std::move(pub), Hash::kSHA256}, rsa};
}

// Generated on the first call and then kept for the whole process, because making an RSA key is
// slow. Tests that need a key other than the shared one call MakeKey themselves.
const SoftKey& RsaKey() {
  static const SoftKey* key = new SoftKey(MakeKey(true));
  return *key;
}
const SoftKey& EccKey() {
  static const SoftKey* key = new SoftKey(MakeKey(false));
  return *key;
}

// What a hand-made quote says.
struct QuoteSpec {
  // The defaults describe a quote over the SHA-256 bank; 0x8017 turns the structure into a
  // certification, and bank 0x0004 selects SHA-1.
  std::uint16_t tag = 0x8018;
  base::Bytes nonce;
  std::uint16_t bank = 0x000B;
  std::vector<int> pcrs;
  base::Bytes pcr_digest;
};

// Encodes `q` as the byte string that gets signed. The nonce is the second sized field, after an
// empty one, and the integers behind it are fixed filler that no test varies. Nothing is checked
// here, so a spec can carry a wrong bank or digest on purpose.
base::Bytes Attest(const QuoteSpec& q) {
  Wire w;
  w.U32(0xFF544347).U16(q.tag).Sized({}).Sized(q.nonce).U64(1).U32(2).U32(3).U8(1).U64(4);
  if (q.tag == 0x8017) return w.Sized({}).Sized({}).b;  // certify: two empty names
  base::Bytes bitmap(3);
  // PCR i is bit i % 8 of byte i / 8: {0, 1, 7, 16} gives the bytes 83 00 01. Three bytes hold
  // PCRs 0 to 23, so a larger index must not be passed.
  for (int i : q.pcrs) bitmap[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
  w.U32(1).U16(q.bank).U8(3).Raw(bitmap).Sized(q.pcr_digest);
  return w.b;
}

enum class Scheme { kPkcs1v15, kPss, kEcdsa };

// Signs the SHA-256 digest of `attest` and encodes the signature with its scheme and hash
// identifiers in front. Without a scheme the key's type decides: PKCS #1 v1.5 for RSA, ECDSA for
// EC. An explicit scheme must suit the key, since a failed signing yields no value to encode.
Quote Sign(const SoftKey& key, base::Bytes attest, std::optional<Scheme> scheme = std::nullopt) {
  Scheme s = scheme.value_or(key.rsa ? Scheme::kPkcs1v15 : Scheme::kEcdsa);
  // The digest has to be taken before `attest` is moved into the Quote at the end.
  base::Bytes digest = crypto::Digest(crypto::Hash::kSha256, attest);
  Wire sig;
  if (s == Scheme::kEcdsa) {
    auto rs = crypto::SignEcdsa(key.key, digest);
    EXPECT_TRUE(rs);
    sig.U16(0x0018).U16(0x000B).Sized(rs->r).Sized(rs->s);
  } else {
    auto raw = s == Scheme::kPss ? crypto::SignPss(key.key, crypto::Hash::kSha256, digest)
                                 : crypto::SignPkcs1v15(key.key, crypto::Hash::kSha256, digest);
    EXPECT_TRUE(raw);
    sig.U16(s == Scheme::kPss ? 0x0016 : 0x0014).U16(0x000B).Sized(*raw);
  }
  return Quote{std::move(attest), std::move(sig.b)};
}

// Gives each index a recognisable value: Value(7, 32) is 00 followed by 31 bytes of 08. A
// different salt changes just the first byte, which makes a second value for the same PCR. `size`
// must be at least 1.
base::Bytes Value(int index, std::size_t size, std::uint8_t salt = 0) {
  base::Bytes v(size, static_cast<std::uint8_t>(index + 1));
  v[0] = salt;
  return v;
}

// Keeps the order of `indexes`, which matters to Composite and to tests that expect records to be
// named in a certain order.
std::vector<PCR> Bank(Hash hash, std::initializer_list<int> indexes) {
  std::vector<PCR> out;
  for (int i : indexes) out.push_back(PCR{i, Value(i, HashSize(hash)), hash});
  return out;
}

// The composite the AK's hash (SHA-256) makes of `pcrs` in the order given.
base::Bytes Composite(const std::vector<PCR>& pcrs) {
  crypto::Hasher h(crypto::Hash::kSha256);
  for (const PCR& p : pcrs) h.Update(p.Digest);
  return h.Finish();
}

const base::Bytes kNonce = {0xde, 0xad, 0xbe, 0xef};

// A quote by `key` over exactly `pcrs` (one bank) carrying kNonce.
Quote HonestQuote(const SoftKey& key, const std::vector<PCR>& pcrs, std::uint16_t bank = 0x000B) {
  QuoteSpec spec;
  spec.nonce = kNonce;
  spec.bank = bank;
  spec.pcr_digest = Composite(pcrs);
  // The bitmap made from these indexes has no order, but the composite above depends on it, so
  // callers list their records by ascending index.
  for (const PCR& p : pcrs) spec.pcrs.push_back(p.Index);
  return Sign(key, Attest(spec));
}

// A restricted signing key's area of `type`, without parameters yet.
tpm2::Public SigningArea(tpm2::Algorithm type) {
  tpm2::Public area;
  // The caller still has to fill in the parameters that belong to `type` before calling Encode.
  area.Type = type;
  area.NameAlg = tpm2::kAlgSHA256;
  area.Attributes = 0x00050072;
  return area;
}

TEST(ParseAKPublicTest, SoftwareKeysAndRefusedAreas) {
  const crypto::PublicKey rsa = RsaKey().key.Public();
  tpm2::Public area = SigningArea(tpm2::kAlgRSA);
  area.RSAParameters.emplace();
  // SHA-1 is chosen because it differs from the area's SHA-256 name algorithm: the check on
  // ak->Hash then proves that the hash comes from the signature scheme.
  area.RSAParameters->Sign = tpm2::SigScheme{tpm2::kAlgRSASSA, tpm2::kAlgSHA1, 0};
  area.RSAParameters->KeyBits = 2048;
  area.RSAParameters->ModulusRaw = tpm::tpmutil::U16Bytes(rsa.RsaModulus());
  auto ak = ParseAKPublic(area.Encode().value());
  ASSERT_TRUE(ak) << ak.error().message();
  EXPECT_EQ(ak->Hash, Hash::kSHA1);
  EXPECT_TRUE(ak->Public == rsa);

  struct Case {
    const char* name;
    std::function<void(tpm2::Public&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"null rsa scheme", [](tpm2::Public& p) { p.RSAParameters->Sign->Alg = tpm2::kAlgNull; },
       "parsing public key: missing rsa signature scheme"},
      {"no rsa scheme", [](tpm2::Public& p) { p.RSAParameters->Sign.reset(); },
       "parsing public key: missing rsa signature scheme"},
      {"scheme hash not a hash", [](tpm2::Public& p) { p.RSAParameters->Sign->Hash = tpm2::kAlgAES; },
       "invalid public key hash: hash algorithm not supported: 0x6"},
      {"keyed hash", [](tpm2::Public& p) {
         p.Type = tpm2::kAlgKeyedHash;
         p.RSAParameters.reset();
         p.KeyedHashParameters.emplace();
         p.KeyedHashParameters->Alg = tpm2::kAlgHMAC;
         p.KeyedHashParameters->Hash = tpm2::kAlgSHA256;
         p.KeyedHashParameters->Unique = tpm::tpmutil::U16Bytes(base::Bytes(32));
       }, "parsing public key: missing asymmetric parameters"},
  };
  for (const Case& c : cases) {
    // Every case starts from a copy of the valid area, so its error can only come from the one
    // change.
    tpm2::Public changed = area;
    c.change(changed);
    auto got = ParseAKPublic(changed.Encode().value());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }

  // Three bytes end in the middle of the second 16-bit field. Only the prefix of the message is
  // compared, as the rest comes from the decoder.
  auto cut = ParseAKPublic(base::Bytes{0x00, 0x01, 0x00});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("parsing TPM public key structure: ")) << cut.error().message();
}

TEST(ParseAKPublicTest, EccSchemeRequired) {
  const crypto::PublicKey ec = EccKey().key.Public();
  tpm2::Public area = SigningArea(tpm2::kAlgECC);
  area.ECCParameters.emplace();
  // SHA-384 again differs from the name algorithm, so the hash can only have come from the scheme.
  area.ECCParameters->Sign = tpm2::SigScheme{tpm2::kAlgECDSA, tpm2::kAlgSHA384, 0};
  area.ECCParameters->CurveID = tpm2::EllipticCurve::kNistP256;
  area.ECCParameters->Point.XRaw = tpm::tpmutil::U16Bytes(ec.EcX());
  area.ECCParameters->Point.YRaw = tpm::tpmutil::U16Bytes(ec.EcY());
  auto ak = ParseAKPublic(area.Encode().value());
  ASSERT_TRUE(ak) << ak.error().message();
  EXPECT_EQ(ak->Hash, Hash::kSHA384);
  EXPECT_TRUE(ak->Public == ec);

  // Curve and point stay valid, which leaves the null scheme as the sole reason for the refusal.
  area.ECCParameters->Sign->Alg = tpm2::kAlgNull;
  auto got = ParseAKPublic(area.Encode().value());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "parsing public key: missing ecc signature scheme");
}

TEST(VerifyAllTest, HonestQuotesCoverEveryRecord) {
  for (const SoftKey* key : {&RsaKey(), &EccKey()}) {
    std::vector<PCR> sha256 = Bank(Hash::kSHA256, {0, 1, 7, 16});
    std::vector<PCR> sha1 = Bank(Hash::kSHA1, {0, 7});
    std::vector<Quote> quotes = {HonestQuote(*key, sha256), HonestQuote(*key, sha1, 0x0004)};
    // The SHA-1 records come first although their quote comes second, and PCRs 0 and 7 occur in
    // both banks: records must be matched by bank and index, not by position.
    std::vector<PCR> pcrs = sha1;
    pcrs.insert(pcrs.end(), sha256.begin(), sha256.end());
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means that verification
    // succeeded.
    EXPECT_FALSE(key->ak.VerifyAll(quotes, pcrs, kNonce)) << key->rsa;
    for (const PCR& p : pcrs) EXPECT_TRUE(p.quote_verified) << p.Index;
  }
}

// A key record whose hash is outside the table (built by hand; ParseAKPublic never makes one)
// is an error, not a lookup of nothing.
TEST(VerifyAllTest, AKHashOutsideTheTableIsAnError) {
  std::vector<PCR> pcrs = Bank(Hash::kSHA256, {0});
  std::vector<Quote> quotes = {HonestQuote(RsaKey(), pcrs)};
  // Re-parsing the PKIX encoding gives `odd` its own object for the same RSA key, so the hash is
  // the only thing that differs from the working record.
  const AKPublic odd{crypto::PublicKey::ParsePkix(RsaKey().ak.Public.MarshalPkix()).value(), static_cast<Hash>(99)};
  EXPECT_EQ(odd.VerifyAll(quotes, pcrs, kNonce).message(), "quote 0: invalid public key hash: unknown hash value 99");
}

TEST(VerifyAllTest, NothingToVerify) {
  std::vector<PCR> pcrs = Bank(Hash::kSHA256, {0});
  // Quotes and nonce are both absent here, and the message names the quotes: that check comes
  // first.
  EXPECT_EQ(RsaKey().ak.VerifyAll({}, pcrs, {}).message(), "no quotes were provided");
  std::vector<Quote> quotes = {HonestQuote(RsaKey(), pcrs)};
  EXPECT_EQ(RsaKey().ak.VerifyAll(quotes, pcrs, {}).message(), "no nonce was provided");
}

TEST(VerifyAllTest, RefusedQuotes) {
  const std::vector<PCR> bank = Bank(Hash::kSHA256, {0, 1, 2});
  const base::Bytes good_digest = Composite(bank);
  QuoteSpec honest;
  honest.nonce = kNonce;
  honest.pcrs = {0, 1, 2};
  honest.pcr_digest = good_digest;
  // Changes a copy of the honest spec before it is signed. The signature therefore matches the
  // changed bytes, and the refusal has to come from a check of the contents.
  auto with = [&](auto change) {
    QuoteSpec s = honest;
    change(s);
    return Attest(s);
  };
  struct Case {
    const char* name;
    const SoftKey* key;
    Quote quote;
    std::vector<PCR> pcrs;
    std::string want;
  };
  std::vector<PCR> changed = bank;
  changed[1].Digest[5] ^= 1;
  std::vector<PCR> missing = Bank(Hash::kSHA256, {0, 2});
  std::vector<PCR> extra = Bank(Hash::kSHA256, {0, 1, 2, 9});
  std::vector<PCR> other_bank = bank;
  // Index 3 is listed before 0 so that the expected message shows uncovered records named in the
  // order given, not sorted.
  for (const PCR& p : Bank(Hash::kSHA1, {3, 0})) other_bank.push_back(p);
  // The same bytes re-cut between records give the same composite: PCR 1 now claims PCR 2's
  // value, which the quote never attributed to it.
  std::vector<PCR> shifted = bank;
  // The lengths become 64, 32 and 0, which add up to the same 96 bytes as three 32-byte values.
  // The digest comparison alone would pass, so the per-record length check has to refuse it.
  shifted[0].Digest.insert(shifted[0].Digest.end(), bank[1].Digest.begin(), bank[1].Digest.end());
  shifted[1].Digest = bank[2].Digest;
  shifted[2].Digest.clear();
  Quote tampered = Sign(RsaKey(), Attest(honest));
  // Flipped after signing, in the last byte, which belongs to the PCR digest. Both the signature
  // and the digest comparison would now fail; the expected message shows that the signature is
  // checked first.
  tampered.Quote.back() ^= 1;
  Quote rsa_signed = Sign(RsaKey(), Attest(honest));
  // Each case holds one quote, hence the "quote 0" prefix; the uncovered-record message lacks it
  // because it is reported for the call as a whole. Bank 0x010B shares its low byte with the
  // SHA-256 identifier 0x000B, so cutting it to one byte would wrongly accept it. The wrong-key
  // case needs a newly made EC key, since EccKey() would return the right one.
  const Case cases[] = {
      {"nonce one byte off", &RsaKey(), Sign(RsaKey(), with([](QuoteSpec& s) { s.nonce[3] = 0xee; })), bank,
       "quote 0: nonce = []byte{0xde, 0xad, 0xbe, 0xee}, want []byte{0xde, 0xad, 0xbe, 0xef}"},
      {"no nonce in quote", &RsaKey(), Sign(RsaKey(), with([](QuoteSpec& s) { s.nonce.clear(); })), bank,
       "quote 0: nonce = []byte{}, want []byte{0xde, 0xad, 0xbe, 0xef}"},
      {"changed value", &RsaKey(), Sign(RsaKey(), Attest(honest)), changed,
       "quote 0: quote digest didn't match pcrs provided"},
      {"missing record", &RsaKey(), Sign(RsaKey(), Attest(honest)), missing,
       "quote 0: quote was over PCR 1 which wasn't provided"},
      {"record outside the selection", &RsaKey(), Sign(RsaKey(), Attest(honest)), extra,
       "quote 0: provided PCR 9 was not included in quote"},
      {"values re-cut between records", &RsaKey(), Sign(RsaKey(), Attest(honest)), shifted,
       "quote 0: provided PCR 0 has a 64-byte value, a SHA-256 value has 32"},
      {"record in another bank", &RsaKey(), Sign(RsaKey(), Attest(honest)), other_bank,
       "some PCRs were not covered by a quote: 3 (SHA-1), 0 (SHA-1)"},
      {"tampered quote", &RsaKey(), tampered, bank,
       "quote 0: invalid quote signature: crypto: rsa verification error"},
      {"rsa-pss signature", &RsaKey(), Sign(RsaKey(), Attest(honest), Scheme::kPss), bank,
       "quote 0: invalid quote signature: crypto: rsa verification error"},
      {"ecdsa key, rsa signature", &EccKey(), rsa_signed, bank,
       "quote 0: ecdsa public key provided for rsa signature"},
      {"rsa key, ecdsa signature", &RsaKey(), Sign(EccKey(), Attest(honest)), bank,
       "quote 0: rsa public key provided for ec signature"},
      {"wrong ecdsa key", &EccKey(), Sign(SoftKey(MakeKey(false)), Attest(honest)), bank,
       "quote 0: invalid quote signature"},
      {"certification, not a quote", &RsaKey(), Sign(RsaKey(), with([](QuoteSpec& s) { s.tag = 0x8017; })),
       bank, "quote 0: attestation isn't a quote, tag of type 0x8017"},
      {"bank not a hash", &RsaKey(), Sign(RsaKey(), with([](QuoteSpec& s) { s.bank = 0x0006; })), bank,
       "quote 0: invalid PCR selection hash: HashAlg AES (corresponding to TPM2.Algorithm AES) has no "
       "corresponding crypto.Hash"},
      {"bank id beyond one byte", &RsaKey(), Sign(RsaKey(), with([](QuoteSpec& s) { s.bank = 0x010B; })),
       bank, "quote 0: invalid PCR selection hash: hash algorithm not supported: 0x10b"},
      {"signature not decodable", &RsaKey(), Quote{Attest(honest), base::Bytes{0x00, 0x14, 0x00}}, bank,
       ""},
  };
  for (const Case& c : cases) {
    // The cases are const and VerifyAll marks the records it proves, so it gets a copy.
    std::vector<PCR> pcrs = c.pcrs;
    std::vector<Quote> quotes = {c.quote};
    base::Error err = c.key->ak.VerifyAll(quotes, pcrs, kNonce);
    ASSERT_TRUE(err) << c.name;
    // An empty `want` stands for the undecodable signature, where only the start of the message is
    // fixed.
    if (c.want.empty()) {
      EXPECT_TRUE(err.message().starts_with("quote 0: parse quote signature: ")) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want) << c.name;
    }
  }
}

TEST(VerifyAllTest, CompositeUsesTheKeysHash) {
  // A SHA-256 key quoting the SHA-1 bank: a 32-byte composite over 20-byte values.
  std::vector<PCR> sha1 = Bank(Hash::kSHA1, {4, 5});
  std::vector<Quote> quotes = {HonestQuote(RsaKey(), sha1, 0x0004)};
  EXPECT_FALSE(RsaKey().ak.VerifyAll(quotes, sha1, kNonce));

  // A composite made with the bank's own hash is refused.
  QuoteSpec spec;
  spec.nonce = kNonce;
  spec.bank = 0x0004;
  spec.pcrs = {4, 5};
  crypto::Hasher h(crypto::Hash::kSha1);
  for (const PCR& p : sha1) h.Update(p.Digest);
  // This composite is 20 bytes long, while the key's SHA-256 gives 32, so it cannot match although
  // the PCR values are right.
  spec.pcr_digest = h.Finish();
  quotes = {Sign(RsaKey(), Attest(spec))};
  // The first call already marked the records in `sha1`, so the second one starts from unmarked
  // ones.
  std::vector<PCR> fresh = Bank(Hash::kSHA1, {4, 5});
  EXPECT_EQ(RsaKey().ak.VerifyAll(quotes, fresh, kNonce).message(),
            "quote 0: quote digest didn't match pcrs provided");
}

TEST(VerifyAllTest, MarksStayWhenALaterQuoteFails) {
  std::vector<PCR> sha256 = Bank(Hash::kSHA256, {0});
  std::vector<PCR> sha1 = Bank(Hash::kSHA1, {0});
  std::vector<PCR> pcrs = {sha256[0], sha1[0]};
  // The quotes below are made from the untouched vectors, so only the SHA-1 record disagrees with
  // its quote. Quote 0 succeeds and marks pcrs[0] before quote 1 fails; a set mark thus does not
  // mean that the whole call succeeded.
  pcrs[1].Digest[3] ^= 1;
  std::vector<Quote> quotes = {HonestQuote(RsaKey(), sha256), HonestQuote(RsaKey(), sha1, 0x0004)};
  EXPECT_EQ(RsaKey().ak.VerifyAll(quotes, pcrs, kNonce).message(),
            "quote 1: quote digest didn't match pcrs provided");
  EXPECT_TRUE(pcrs[0].quote_verified);
  EXPECT_FALSE(pcrs[1].quote_verified);
}

TEST(VerifyAllTest, DuplicateRecordsOnlyTheQuotedValueIsMarked) {
  std::vector<PCR> bank = Bank(Hash::kSHA256, {0, 7});
  std::vector<Quote> quotes = {HonestQuote(RsaKey(), bank)};

  // Identical duplicates: both carry the quoted value.
  std::vector<PCR> same = {bank[0], bank[1], bank[1]};
  EXPECT_FALSE(RsaKey().ak.VerifyAll(quotes, same, kNonce));
  for (const PCR& p : same) EXPECT_TRUE(p.quote_verified);

  // A differing earlier duplicate is not what the quote proved.
  PCR forged = bank[1];
  // Index, bank and length are the same as in the real record, and only the first byte differs, 55
  // instead of 00. Index alone therefore cannot tell the two apart.
  forged.Digest = Value(7, 32, 0x55);
  std::vector<PCR> dup = {bank[0], forged, bank[1]};
  // The quote itself verifies through the real record, so the error is about the leftover one: a
  // record that no quote covers fails the call.
  EXPECT_EQ(RsaKey().ak.VerifyAll(quotes, dup, kNonce).message(),
            "some PCRs were not covered by a quote: 7 (SHA-256)");
  EXPECT_FALSE(dup[1].quote_verified);
  EXPECT_TRUE(dup[2].quote_verified);
}

}  // namespace
}  // namespace attestation
