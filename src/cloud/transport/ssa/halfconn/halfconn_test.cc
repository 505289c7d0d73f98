// The half connections against independent derivations: RFC 8448's keys, `openssl kdf` for
// every label of every suite, and the platform AEAD keyed with what those give.
#include "cloud/transport/ssa/halfconn/halfconn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "base/format.h"
#include "crypto/aead.h"
#include "crypto/aead_vectors_for_test.h"
#include "crypto/random.h"

namespace cloud::transport::ssa::halfconn {
namespace {

using crypto::testing::Hex;

// Parameters stated separately from the implementation's own table, so that a wrong size or digest
// there shows up as a mismatch here.
struct Suite {
  int code;
  crypto::AeadAlgorithm algorithm;
  const char* digest;  // as openssl names it
  std::size_t key_size, secret_size;
};
const Suite kSuites[] = {
    {0, crypto::AeadAlgorithm::kAes128Gcm, "SHA256", 16, 32},
    {1, crypto::AeadAlgorithm::kAes256Gcm, "SHA384", 32, 48},
    {2, crypto::AeadAlgorithm::kChaCha20Poly1305, "SHA256", 32, 32},
};

// HKDF-Expand-Label(secret, label, "", length) as `openssl kdf` computes it.
base::Bytes OpensslExpandLabel(const Suite& suite, base::ByteView secret, std::string_view label,
                               std::size_t length) {
  // Here `label` comes without its prefix, so 6 is added for "tls13 ". For "iv" and 12 bytes the
  // result is 00 0c 08, "tls13 iv", 00.
  base::Bytes info = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                      static_cast<std::uint8_t>(6 + label.size())};
  std::string full = "tls13 " + std::string(label);
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  // EXPAND_ONLY makes openssl use the secret directly as the pseudorandom key, with no extract
  // step before it. Both inputs go in as hex because they are binary and may contain zero bytes.
  // Standard error is merged into the output, so an openssl complaint appears in the message of
  // the size check below.
  std::string cmd = base::Sprintf(
      "openssl kdf -keylen %d -kdfopt digest:%s -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:%s "
      "-kdfopt hexinfo:%s HKDF 2>&1",
      length, suite.digest, base::HexEncode(secret), base::HexEncode(info));
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  base::Bytes bytes = Hex(out);
  EXPECT_EQ(bytes.size(), length) << cmd << " printed " << out;
  return bytes;
}

// The record that an AEAD keyed with `key` seals with `nonce`: ciphertext and tag.
base::Bytes Seal(const Suite& suite, base::ByteView key, base::ByteView nonce, std::string_view plaintext,
                 base::ByteView aad) {
  // Calls the AEAD directly with an explicit nonce, bypassing the half connection's counter and
  // key derivation.
  auto aead = crypto::Aead::New(suite.algorithm, key);
  EXPECT_TRUE(aead.has_value());
  base::Bytes record(plaintext.begin(), plaintext.end());
  // The buffer grows by 16 bytes for the tag; the plaintext is then sealed over itself and the tag
  // lands right behind it, the layout Encrypt appends.
  record.resize(plaintext.size() + 16);
  EXPECT_FALSE((*aead)->Seal(nonce, aad, std::span(record).first(plaintext.size()),
                             std::span(record).subspan(plaintext.size())));
  return record;
}

// The nonce expected for a record number. With 5 only the last byte changes, by XOR with 5; with
// 2^64-1 the last eight bytes are all inverted.
base::Bytes WithSequence(base::Bytes iv, std::uint64_t sequence) {
  for (int i = 0; i < 8; ++i) iv[11 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
  return iv;
}

// ASSERT macros need a void function, so a failure is recorded with EXPECT and null is returned;
// callers must assert on the pointer before using it.
std::unique_ptr<SSAHalfConnection> MustNew(int suite, base::ByteView secret, std::uint64_t sequence = 0) {
  auto hc = SSAHalfConnection::New(suite, secret, sequence);
  EXPECT_TRUE(hc.has_value()) << hc.error().message();
  return hc ? std::move(*hc) : nullptr;
}

// Each call uses up one sequence number of `hc`, so the order of calls in a test decides which
// nonce a record is expected to have.
base::Bytes EncryptOne(SSAHalfConnection& hc, std::string_view plaintext, base::ByteView aad) {
  base::Bytes out;
  EXPECT_FALSE(hc.Encrypt(out, base::AsBytes(plaintext), aad));
  return out;
}

// Sealing and opening must be given the same additional data, so all the tests share this one; its
// bytes are not compared with the size of any record.
const base::Bytes kAad = {23, 3, 3, 0, 30};

// Uses published values only, so this test checks the derivation without running openssl.
TEST(HalfConnTest, Rfc8448ServerApplicationSecretGivesItsKeyAndIvInSequence) {
  // RFC 8448 section 3: the server's application traffic secret, write key and write IV.
  const Suite& suite = kSuites[0];
  base::Bytes secret = Hex("a11a8c58b1a4e3ef52dd0f7929dd4c7e59f7b8b516b75c7b33317a029206bbb5");
  base::Bytes key = Hex("9f02283b6c9c07efc26bb9f2ac92e356");
  base::Bytes iv = Hex("cf782b88dd83549aadf1e984");
  auto hc = MustNew(0, secret);
  ASSERT_TRUE(hc);
  EXPECT_EQ(hc->TagSize(), 16u);
  // Record 0 uses the IV unchanged, record 1 the IV with its lowest bit flipped.
  EXPECT_EQ(EncryptOne(*hc, "first record", kAad), Seal(suite, key, iv, "first record", kAad));
  base::Bytes flipped = iv;
  flipped[11] ^= 1;
  EXPECT_EQ(EncryptOne(*hc, "second record", kAad), Seal(suite, key, flipped, "second record", kAad));
}

// Starting at 5 shows that New honours the given number. After an update the expected nonce is the
// new IV unchanged, which proves that numbering went back to 0.
TEST(HalfConnTest, KeyIvAndUpdatedSecretAgreeWithOpensslForEverySuite) {
  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(suite.code);
    base::Bytes secret = *crypto::RandomBytes(suite.secret_size);
    auto hc = MustNew(suite.code, secret, 5);
    ASSERT_TRUE(hc);
    base::Bytes key = OpensslExpandLabel(suite, secret, "key", suite.key_size);
    base::Bytes iv = OpensslExpandLabel(suite, secret, "iv", 12);
    EXPECT_EQ(EncryptOne(*hc, "at five", kAad), Seal(suite, key, WithSequence(iv, 5), "at five", kAad));

    ASSERT_FALSE(hc->UpdateKey());
    base::Bytes next = OpensslExpandLabel(suite, secret, "traffic upd", suite.secret_size);
    base::Bytes next_key = OpensslExpandLabel(suite, next, "key", suite.key_size);
    base::Bytes next_iv = OpensslExpandLabel(suite, next, "iv", 12);
    EXPECT_EQ(EncryptOne(*hc, "after update", kAad), Seal(suite, next_key, next_iv, "after update", kAad));

    // The third secret is derived from `next`, not from the first one. An UpdateKey that renewed
    // the key and IV but did not store the new secret would pass the first update and fail here.
    ASSERT_FALSE(hc->UpdateKey());
    base::Bytes third = OpensslExpandLabel(suite, next, "traffic upd", suite.secret_size);
    EXPECT_EQ(EncryptOne(*hc, "again", kAad),
              Seal(suite, OpensslExpandLabel(suite, third, "key", suite.key_size),
                   OpensslExpandLabel(suite, third, "iv", 12), "again", kAad));
  }
}

// Error texts are compared in full, so rewording a message in New means changing this table too.
TEST(HalfConnTest, NewRefusesUnknownSuitesAndWrongSecretSizes) {
  struct Case {
    int suite;
    std::size_t secret_size;
    const char* error;  // empty: accepted
  };
  // Codes 3 and -1 lie just outside the known range. The 32 and 48 byte secrets that are refused
  // would each fit another suite, so the size has to be checked against the chosen one.
  const Case cases[] = {
      {3, 32, "failed to create new ciphersuite: 3"},
      {-1, 32, "failed to create new ciphersuite: -1"},
      {1, 32, "supplied traffic secret must be 48 bytes, given: 32 bytes"},
      {0, 48, "supplied traffic secret must be 32 bytes, given: 48 bytes"},
      {2, 0, "supplied traffic secret must be 32 bytes, given: 0 bytes"},
      {0, 32, ""},
      {1, 48, ""},
      {2, 32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Sprintf("suite %d, %d-byte secret", c.suite, c.secret_size));
    auto hc = SSAHalfConnection::New(c.suite, base::Bytes(c.secret_size, 9), 0);
    if (*c.error == '\0') {
      EXPECT_TRUE(hc.has_value());
    } else {
      ASSERT_FALSE(hc.has_value());
      EXPECT_EQ(hc.error().message(), c.error);
    }
  }
}

// Starting at the highest number reaches the wrap with a single record instead of 2^64 of them.
TEST(HalfConnTest, LastSequenceNumberRunsOneRecordThenOverflowsUntilUpdate) {
  const Suite& suite = kSuites[2];
  base::Bytes secret(32, 0x42);
  auto hc = MustNew(suite.code, secret, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(hc);
  base::Bytes key = OpensslExpandLabel(suite, secret, "key", 32);
  base::Bytes iv = OpensslExpandLabel(suite, secret, "iv", 12);
  EXPECT_EQ(EncryptOne(*hc, "last", kAad),
            Seal(suite, key, WithSequence(iv, std::numeric_limits<std::uint64_t>::max()), "last", kAad));

  // The counter is checked before the crypter is called, so nothing is appended to `out`.
  base::Bytes out;
  EXPECT_EQ(hc->Encrypt(out, base::AsBytes(std::string_view("more")), kAad).message(), "counter has overflowed");
  EXPECT_TRUE(out.empty());
  // 20 bytes leave room for a 16-byte tag and 4 bytes of text, so the buffer is big enough and the
  // counter is the reason for the refusal. Opening is refused as well as sealing, because both
  // draw on the same counter.
  base::Bytes record(20);
  EXPECT_EQ(hc->EncryptInPlace(record, kAad).message(), "counter has overflowed");
  EXPECT_EQ(hc->DecryptInPlace(record, kAad).error().message(), "counter has overflowed");

  // The update clears the overflow state; the record expected below uses the new IV as it is, that
  // is, number 0.
  ASSERT_FALSE(hc->UpdateKey());
  base::Bytes next = OpensslExpandLabel(suite, secret, "traffic upd", 32);
  EXPECT_EQ(EncryptOne(*hc, "renewed", kAad),
            Seal(suite, OpensslExpandLabel(suite, next, "key", 32), OpensslExpandLabel(suite, next, "iv", 12),
                 "renewed", kAad));
}

// A receiver that did not count the failed record would try number 0 again on the second one and
// fail to open it.
TEST(HalfConnTest, AlteredTagFailsAndStillUsesItsSequenceNumber) {
  base::Bytes secret(48, 7);
  auto sender = MustNew(1, secret), receiver = MustNew(1, secret);
  ASSERT_TRUE(sender && receiver);
  base::Bytes first = EncryptOne(*sender, "record zero", kAad);
  base::Bytes second = EncryptOne(*sender, "record one", kAad);
  // The tag comes last in a record, so this flips one bit of the tag and leaves the ciphertext
  // intact.
  first.back() ^= 0x80;

  // The two bytes already in `out` show that a failed Decrypt leaves the buffer as it was and that
  // a successful one appends behind them.
  base::Bytes out = {1, 2};
  base::Error err = receiver->Decrypt(out, first, kAad);
  EXPECT_EQ(err.message(), "message auth failed: crypto: message authentication failed");
  EXPECT_TRUE(base::Is(err, crypto::kErrAeadOpen));
  EXPECT_EQ(out, (base::Bytes{1, 2}));
  // Record one opens only under sequence number 1: the failure used up number 0.
  ASSERT_FALSE(receiver->Decrypt(out, second, kAad));
  // Skips the two bytes that were there before, leaving only the opened text.
  EXPECT_EQ(base::AsString(out).substr(2), "record one");
}

// Mixes the two call styles: records are sealed in place and opened by appending, and in the first
// round also opened in place.
TEST(HalfConnTest, BothEndsUpdatingInStepAgreeInPlaceAndAppending) {
  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(suite.code);
    base::Bytes secret = *crypto::RandomBytes(suite.secret_size);
    auto sender = MustNew(suite.code, secret, 40), receiver = MustNew(suite.code, secret, 40);
    // Begins level with the other two but is never updated, so it can follow the sender only
    // through round 0.
    auto stale = MustNew(suite.code, secret, 40);
    ASSERT_TRUE(sender && receiver && stale);
    // Round 0 uses numbers 40 to 42; each later round follows an update on both ends and uses 0 to
    // 2.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3; ++i) {
        std::string text = base::Sprintf("round %d record %d", round, i);
        // Sealed in place, as a record layer does behind its header.
        base::Bytes record(text.begin(), text.end());
        record.resize(text.size() + sender->TagSize());
        ASSERT_FALSE(sender->EncryptInPlace(record, kAad));
        base::Bytes opened;
        ASSERT_FALSE(receiver->Decrypt(opened, record, kAad));
        EXPECT_EQ(base::AsString(opened), text);
        if (round == 0) {
          // This has to come after the receiver's Decrypt, since opening in place overwrites
          // `record`, while Decrypt only reads it.
          auto n = stale->DecryptInPlace(record, kAad);
          ASSERT_TRUE(n.has_value());
          EXPECT_EQ(base::AsString(std::span(record).first(*n)), text);
        }
      }
      ASSERT_FALSE(sender->UpdateKey());
      ASSERT_FALSE(receiver->UpdateKey());
    }
    // The end that never updated cannot read the new keys.
    base::Bytes record = EncryptOne(*sender, "new keys", kAad);
    // By now the sender has updated three times and seals with number 0, while `stale` still holds
    // the first key and stands at 43.
    EXPECT_FALSE(stale->DecryptInPlace(record, kAad).has_value());
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::halfconn
