// Credential blobs made here are opened by TPM2_ActivateCredential on a software TPM, for an RSA
// and an ECC endorsement key; damaged blobs and other names are refused by the TPM.
#include "attestation/credactivation/credactivation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/swtpm_fixture.h"

namespace attestation::credactivation {
namespace {

namespace tpm2 = tpm::legacy::tpm2;
using tpm::testing::KeyKind;

// Runs each test against a software TPM, with the parameter choosing RSA or ECC for the
// endorsement and attestation keys alike.
class ActivateCredentialTest : public tpm::testing::SoftwareTpmTest,
                               public ::testing::WithParamInterface<KeyKind> {
 protected:
  crypto::PublicKey CreateEK() {
    auto pem = tpm::testing::CreateEndorsementKey(tpm(), GetParam());
    EXPECT_TRUE(pem) << pem.error().message();
    auto key = crypto::PublicKey::ParsePem(pem.value());
    EXPECT_TRUE(key) << key.error().message();
    return std::move(*key);
  }

  base::Result<base::Bytes> Activate(const Blobs& blobs) {
    return tpm::testing::ActivateCredential(tpm(), GetParam(), blobs.credential,
                                            blobs.encrypted_secret);
  }
};

TEST_P(ActivateCredentialTest, TpmRecoversTheSecretOnlyFromIntactBlobs) {
  crypto::PublicKey ek = CreateEK();
  auto ak = tpm::testing::CreateAttestationKey(tpm(), GetParam());
  ASSERT_TRUE(ak) << ak.error().message();
  // Splits the TPM's name into the 2-byte algorithm id and the digest after it, the reverse of how
  // Generate() packs the two.
  tpm::tpmutil::Reader r(ak->name);
  tpm2::HashValue name;
  ASSERT_FALSE(tpm::tpmutil::UnpackBuf(r, &name.Alg));
  name.Value.assign(r.Rest().begin(), r.Rest().end());

  const base::Bytes secret(32, 0x5C);
  auto blobs = Generate(name, ek, 16, secret);
  ASSERT_TRUE(blobs) << blobs.error().message();
  ASSERT_EQ(blobs->credential.size(), 70u);
  EXPECT_EQ(base::HexEncode(base::ByteView(blobs->credential).first(4)), "00440020");
  if (GetParam() == KeyKind::kRsa) {
    EXPECT_EQ(blobs->encrypted_secret.size(), 258u);
  }

  // The intact blobs must work first; otherwise the refusals below would prove nothing.
  auto recovered = Activate(*blobs);
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered, secret);

  struct Mutation {
    const char* what;
    std::function<void(Blobs&)> apply;
  };
  // Byte 4 is the first HMAC byte, after two 2-byte sizes. The last credential byte is ciphertext,
  // which the HMAC covers. Byte 10 of the encrypted secret lies in the RSA ciphertext, or in the X
  // coordinate of the ephemeral point for ECC.
  const Mutation mutations[] = {
      {"integrity HMAC", [](Blobs& b) { b.credential[4] ^= 1; }},
      {"encrypted identity", [](Blobs& b) { b.credential.back() ^= 1; }},
      {"encrypted seed", [](Blobs& b) { b.encrypted_secret[10] ^= 1; }},
  };
  for (const Mutation& m : mutations) {
    // Each mutation works on its own copy, so the damage does not add up.
    Blobs bad = *blobs;
    m.apply(bad);
    EXPECT_FALSE(Activate(bad)) << m.what;
  }
  tpm2::HashValue other = name;
  // These blobs are well formed and Generate() accepts the name. The refusal comes from the TPM,
  // which computes the HMAC over the name of the key it actually holds.
  other.Value[0] ^= 1;
  auto for_other = Generate(other, ek, 16, secret);
  ASSERT_TRUE(for_other);
  EXPECT_FALSE(Activate(*for_other)) << "another key's name";
}

INSTANTIATE_TEST_SUITE_P(EndorsementKeys, ActivateCredentialTest,
                         ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

}  // namespace
}  // namespace attestation::credactivation
