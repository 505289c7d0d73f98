/*
 * Checks nonce generation, endorsement key parsing and the refusals of GenerateChallenge without a
 * TPM, using DER key files from the source tree. The challenge test fills one message step by
 * step, so each call gets past the previous fault and meets the next.
 */
#include "offline/external/attest/verifier/verifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace offline::external::attest::verifier {
namespace {

// A file that cannot be opened is reported by name, but the test runs on with empty bytes.
base::Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/crypto/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return base::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(VerifierTest, NoncesAreFreshAndTwentyBytes) {
  auto a = GenerateNonce();
  auto b = GenerateNonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nonce().size(), kNonceSize);
  EXPECT_EQ(b->nonce().size(), kNonceSize);
  // Two random 20-byte values match with a chance of 1 in 2^160, so equality would mean a repeated
  // nonce.
  EXPECT_NE(a->nonce(), b->nonce());
}

TEST(VerifierTest, EndorsementKeyIsPkcs1Only) {
  const base::Bytes pkcs1 = Fixture("rsa2048_pkcs1.der");
  EXPECT_TRUE(ParseEKPub(pkcs1));
  EXPECT_FALSE(ParseEKPub(Fixture("rsa2048_pkix.der")));
  EXPECT_FALSE(ParseEKPub({}));
  // Adds one byte to a key accepted above, so only that byte can cause the refusal.
  base::Bytes trailing = pkcs1;
  trailing.push_back(0);
  EXPECT_FALSE(ParseEKPub(trailing));
}

TEST(VerifierTest, ChallengeRefusesMissingPartsAndNonPkcs1Keys) {
  EXPECT_EQ(GenerateChallenge(nullptr).error().message(), "attestationData is nil");
  proto::pb::AttestationDataResponse data;
  const base::Bytes pkcs1 = Fixture("rsa2048_pkcs1.der");
  data.set_ek_public(std::string(pkcs1.begin(), pkcs1.end()));
  EXPECT_EQ(GenerateChallenge(&data).error().message(), "attestationData.GetActivationParameters() is nil");

  // Marks the submessage as present with its fields still empty, which moves the failure on to
  // Generate.
  data.mutable_activation_parameters();
  auto empty_sig = GenerateChallenge(&data);
  ASSERT_FALSE(empty_sig);
  EXPECT_TRUE(empty_sig.error().message().starts_with("generating credential activation challenge: "))
      << empty_sig.error().message();

  const base::Bytes pkix = Fixture("rsa2048_pkix.der");
  // The activation parameters are still empty, so this error also shows that the endorsement key
  // is parsed before Generate runs.
  data.set_ek_public(std::string(pkix.begin(), pkix.end()));
  auto refused = GenerateChallenge(&data);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("parsing endorsement key: ")) << refused.error().message();
}

}  // namespace
}  // namespace offline::external::attest::verifier
