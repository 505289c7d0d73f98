// Attestation-key evidence made by a software TPM passes the checks, and the challenge built
// from it is opened by that TPM's TPM2_ActivateCredential.
#include <gtest/gtest.h>

#include <string>

#include "attestation/activation.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/swtpm_fixture.h"

namespace attestation {
namespace {

using tpm::testing::KeyKind;

// The parameter picks the kind of both the endorsement key and the attestation key, so the two
// have the same kind in a run.
class ActivationFromTpmTest : public tpm::testing::SoftwareTpmTest,
                              public ::testing::WithParamInterface<KeyKind> {};

TEST_P(ActivationFromTpmTest, ChecksPassAndTheTpmRecoversTheSecret) {
  // Just the public half leaves the TPM, as PEM. The private half stays there and is needed again
  // when the credential is activated below.
  auto pem = tpm::testing::CreateEndorsementKey(tpm(), GetParam());
  ASSERT_TRUE(pem) << pem.error().message();
  auto ek = crypto::PublicKey::ParsePem(*pem);
  ASSERT_TRUE(ek) << ek.error().message();
  auto ak = tpm::testing::CreateAttestationKey(tpm(), GetParam());
  ASSERT_TRUE(ak) << ak.error().message();

  // The empty last member leaves Random unset, so Generate() draws the secret from the system
  // source and it differs from run to run.
  ActivationParameters params{std::move(*ek),
                              AKParameters{ak->public_area, false, ak->creation_data,
                                           ak->attestation, ak->signature},
                              {}};
  if (GetParam() == KeyKind::kRsaPss) {
    // A valid RSASSA-PSS certification is still refused: only PKCS #1 v1.5 is accepted.
    base::Error err = params.CheckAKParameters();
    EXPECT_TRUE(err.message().starts_with("could not verify attestation: ")) << err.message();
    return;
  }
  // base::Error tests true on failure, hence ASSERT_FALSE for a key that passes.
  ASSERT_FALSE(params.CheckAKParameters()) << params.CheckAKParameters().message();
  auto generated = params.Generate();
  ASSERT_TRUE(generated) << generated.error().message();
  auto recovered = tpm::testing::ActivateCredential(tpm(), GetParam(), generated->second.Credential,
                                                    generated->second.Secret);
  ASSERT_TRUE(recovered) << recovered.error().message();
  // The comparison a verifier makes: equal bytes mean that the TPM could use the endorsement key
  // and holds an object with the attested name.
  EXPECT_EQ(*recovered, generated->first);
}

INSTANTIATE_TEST_SUITE_P(Keys, ActivationFromTpmTest,
                         ::testing::Values(KeyKind::kRsa, KeyKind::kEcc, KeyKind::kRsaPss),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

}  // namespace
}  // namespace attestation
