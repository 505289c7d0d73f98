/*
 * Checks PSS verification against fixture keys and signatures, first with a single key and its
 * exact error texts, then with a list of keys. A base::Error converts to true when it holds a
 * failure, so EXPECT_FALSE around a call means that the signature verified. The fixture values at
 * namespace scope are loaded before the tests run and are shared by both.
 */
#include "offline/external/attest/kms/kms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "crypto/keys.h"

namespace offline::external::attest::kms {
namespace {

// Keys and `openssl dgst -sign` PSS signatures of the crypto package's fixtures.
base::Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/crypto/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return base::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::string Text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

const std::string kKey = Text(Fixture("rsa2048_pub.pem"));
const std::string kOtherKey = Text(Fixture("pss/other_rsa2048_pub.pem"));
const base::Bytes kMessage = Fixture("pss/message.txt");

// Builds a key that parses as PKIX, so a check with it gets past the PEM and DER stages and stops
// at the key type.
std::string EcKeyPem() {
  auto ec = crypto::PublicKey::ParsePkix(Fixture("p256_pkix.der"));
  EXPECT_TRUE(ec);
  return ec->MarshalPkixPem();
}

TEST(KmsTest, KeyLevelTexts) {
  const base::Bytes sig = Fixture("pss/salt32.sig");
  EXPECT_FALSE(ValidateRSASignPSS(kKey, sig, kMessage));
  // Text ahead of the PEM block is skipped and does not spoil the key.
  EXPECT_FALSE(ValidateRSASignPSS("leading line\nanother\n" + kKey, sig, kMessage));

  // Each case swaps the key or the signature of the passing calls above, and the wanted text shows
  // which stage refused it. The truncated signature has 255 bytes where a 2048-bit modulus takes
  // 2048 / 8 = 256, so it fails on length with a text of its own.
  struct Case {
    std::string name, key;
    base::Bytes sig;
    std::string want;
  } cases[] = {
      {"salt 20", kKey, Fixture("pss/salt20.sig"), "rsa.VerifyPSS: crypto: rsa-pss: verification error"},
      {"sha-1", kKey, Fixture("pss/sha1.sig"), "rsa.VerifyPSS: crypto: rsa-pss: verification error"},
      {"wrong key", kOtherKey, sig, "rsa.VerifyPSS: crypto: rsa-pss: verification error"},
      {"truncated", kKey, base::Bytes(sig.begin(), sig.end() - 1),
       "rsa.VerifyPSS: crypto: rsa-pss: signature is 255 bytes, the modulus 256"},
      {"ec key", EcKeyPem(), sig, "key \"EC public key of 256 bits\" is not a RSA key"},
      {"no pem", "not a key", sig, "pem block is nil for key \"not a key\""},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateRSASignPSS(c.key, c.sig, kMessage);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.want) << c.name;
  }

  // The DER inside the block must be one whole PKIX structure.
  std::string trailing = kKey;
  const std::size_t end = trailing.find("-----END");
  // Position end - 1 is the line break before the END line, so the four characters join the last
  // base64 line and decode to three zero bytes behind the key's DER.
  trailing.insert(end - 1, "AAAA");
  base::Error err = ValidateRSASignPSS(trailing, sig, kMessage);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("x509.ParsePKIXPublicKey: ")) << err.message();
}

TEST(KmsTest, KeyListTriesEveryKeyInOrder) {
  const base::Bytes sig = Fixture("pss/salt32.sig");
  auto list = [](std::initializer_list<std::string> keys) {
    keys::KeyList out;
    for (const auto& k : keys) out.emplace_back(k.begin(), k.end());
    return out;
  };
  // The wrong key and the empty text both fail, yet neither ends the loop before the third key
  // verifies.
  EXPECT_FALSE(VerifyPSSSignature(sig, kMessage, list({kOtherKey, "", kKey})));
  EXPECT_FALSE(VerifyPSSSignature(sig, kMessage, list({kKey, kOtherKey})));
  for (const keys::KeyList& keys : {list({}), list({kOtherKey, ""})}) {
    base::Error err = VerifyPSSSignature(sig, kMessage, keys);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "signature could not be verified");
  }
  // The right key does not help a signature with another salt length: the list check is as strict
  // as the single-key one.
  EXPECT_TRUE(VerifyPSSSignature(Fixture("pss/salt20.sig"), kMessage, list({kKey})));
}

}  // namespace
}  // namespace offline::external::attest::kms
