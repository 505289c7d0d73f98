#include "offline/external/attest/verifier/verifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace offline::external::attest::verifier {
namespace {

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
  EXPECT_NE(a->nonce(), b->nonce());
}

TEST(VerifierTest, EndorsementKeyIsPkcs1Only) {
  const base::Bytes pkcs1 = Fixture("rsa2048_pkcs1.der");
  EXPECT_TRUE(ParseEKPub(pkcs1));
  EXPECT_FALSE(ParseEKPub(Fixture("rsa2048_pkix.der")));
  EXPECT_FALSE(ParseEKPub({}));
  base::Bytes trailing = pkcs1;
  trailing.push_back(0);
  EXPECT_FALSE(ParseEKPub(trailing));
}

}  // namespace
}  // namespace offline::external::attest::verifier
