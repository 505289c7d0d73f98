// The challenge built from a software TPM's endorsement and attestation keys is opened by that
// TPM to the secret the tool compares.
#include <gtest/gtest.h>

#include "crypto/keys.h"
#include "offline/external/attest/verifier/verifier.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/swtpm_fixture.h"

namespace offline::external::attest::verifier {
namespace {

using ChallengeFromTpmTest = tpm::testing::SoftwareTpmTest;

std::string Text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(ChallengeFromTpmTest, TheTpmRecoversTheSecret) {
  // One kind serves both keys and the activation below. It has to be RSA, since GenerateChallenge
  // reads the endorsement key as PKCS #1.
  const auto kind = tpm::testing::KeyKind::kRsa;
  auto pem = tpm::testing::CreateEndorsementKey(tpm(), kind);
  ASSERT_TRUE(pem) << pem.error().message();
  auto ek = crypto::PublicKey::ParsePem(*pem);
  ASSERT_TRUE(ek) << ek.error().message();
  auto ak = tpm::testing::CreateAttestationKey(tpm(), kind);
  ASSERT_TRUE(ak) << ak.error().message();

  proto::pb::AttestationDataResponse data;
  // The fixture gives the key as PEM, so it is parsed and re-encoded into the one form
  // GenerateChallenge takes.
  data.set_ek_public(Text(ek->MarshalPkcs1()));
  auto* ap = data.mutable_activation_parameters();
  ap->set_ak_public(Text(ak->public_area));
  ap->set_creation_data(Text(ak->creation_data));
  ap->set_creation_certify(Text(ak->attestation));
  ap->set_creation_certify_sig(Text(ak->signature));

  auto challenge = GenerateChallenge(&data);
  ASSERT_TRUE(challenge) << challenge.error().message();
  EXPECT_EQ(challenge->secret.size(), 32u);
  const auto& cred = challenge->request.encrypted_credential();
  // Looks for the raw secret inside the encrypted part, which would mean it had been sent in the
  // clear.
  EXPECT_EQ(cred.secret().find(Text(challenge->secret)), std::string::npos);
  // The TPM gets just the two request fields, as the appliance would, so equality below shows that
  // they alone suffice to recover the secret.
  auto recovered = tpm::testing::ActivateCredential(tpm(), kind, base::ToBytes(cred.credential()),
                                                    base::ToBytes(cred.secret()));
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered, challenge->secret);

  // The same key as a SubjectPublicKeyInfo is refused.
  data.set_ek_public(Text(ek->MarshalPkix()));
  // Only the key's encoding has changed since the challenge that succeeded, so the refusal can
  // come from nothing else.
  auto pkix = GenerateChallenge(&data);
  ASSERT_FALSE(pkix);
  EXPECT_TRUE(pkix.error().message().starts_with("parsing endorsement key: ")) << pkix.error().message();
}

}  // namespace
}  // namespace offline::external::attest::verifier
