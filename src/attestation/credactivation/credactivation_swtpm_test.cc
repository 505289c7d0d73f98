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

// tpm2-tools' credential file: magic, version, then the two blobs.
base::Bytes CredentialFile(const Blobs& blobs) {
  base::Bytes f = {0xBA, 0xDC, 0xC0, 0xDE, 0x00, 0x00, 0x00, 0x01};
  f.insert(f.end(), blobs.credential.begin(), blobs.credential.end());
  f.insert(f.end(), blobs.encrypted_secret.begin(), blobs.encrypted_secret.end());
  return f;
}

class ActivateCredentialTest : public tpm::testing::SoftwareTpmTest,
                               public ::testing::WithParamInterface<KeyKind> {
 protected:
  // Creates the endorsement key and returns its public key.
  crypto::PublicKey CreateEK() {
    const bool rsa = GetParam() == KeyKind::kRsa;
    base::Error err = tpm().Tool({"tpm2_createek", "-c", tpm().Path("ek.ctx"), "-G",
                                  rsa ? "rsa" : "ecc", "-u", tpm().Path("ek.pem"), "-f", "pem"});
    EXPECT_FALSE(err) << err.message();
    auto pem = tpm().ReadFile("ek.pem");
    auto key = crypto::PublicKey::ParsePem(base::AsString(pem.value()));
    EXPECT_TRUE(key) << key.error().message();
    return std::move(*key);
  }

  // Runs TPM2_ActivateCredential on the file; the recovered secret, or the TPM's refusal.
  base::Result<base::Bytes> Activate(const base::Bytes& file) {
    if (base::Error err = tpm().WriteFile("cred.blob", file)) return base::Fail(err);
    if (base::Error err = tpm().Tool({"tpm2_startauthsession", "--policy-session", "-S",
                                      tpm().Path("session.ctx")})) {
      return base::Fail(err);
    }
    base::Error err = tpm().Tool({"tpm2_policysecret", "-S", tpm().Path("session.ctx"), "-c", "e"});
    if (!err) {
      err = tpm().Tool({"tpm2_activatecredential", "-c", tpm().Path("ak_" + kind() + ".ctx"), "-C",
                        tpm().Path("ek.ctx"), "-i", tpm().Path("cred.blob"), "-o",
                        tpm().Path("secret.out"), "-P",
                        "session:" + tpm().Path("session.ctx")});
    }
    (void)tpm().Run({"tpm2_flushcontext", tpm().Path("session.ctx")});
    if (err) return base::Fail(err);
    return tpm().ReadFile("secret.out");
  }

  std::string kind() const { return std::string(KeyKindName(GetParam())); }
};

TEST_P(ActivateCredentialTest, TpmRecoversTheSecretOnlyFromIntactBlobs) {
  crypto::PublicKey ek = CreateEK();
  auto ak = tpm::testing::CreateAttestationKey(tpm(), GetParam());
  ASSERT_TRUE(ak) << ak.error().message();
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

  auto recovered = Activate(CredentialFile(*blobs));
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered, secret);

  struct Mutation {
    const char* what;
    std::function<void(Blobs&)> apply;
  };
  const Mutation mutations[] = {
      {"integrity HMAC", [](Blobs& b) { b.credential[4] ^= 1; }},
      {"encrypted identity", [](Blobs& b) { b.credential.back() ^= 1; }},
      {"encrypted seed", [](Blobs& b) { b.encrypted_secret[10] ^= 1; }},
  };
  for (const Mutation& m : mutations) {
    Blobs bad = *blobs;
    m.apply(bad);
    EXPECT_FALSE(Activate(CredentialFile(bad))) << m.what;
  }
  tpm2::HashValue other = name;
  other.Value[0] ^= 1;
  auto for_other = Generate(other, ek, 16, secret);
  ASSERT_TRUE(for_other);
  EXPECT_FALSE(Activate(CredentialFile(*for_other))) << "another key's name";
}

INSTANTIATE_TEST_SUITE_P(EndorsementKeys, ActivateCredentialTest,
                         ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

}  // namespace
}  // namespace attestation::credactivation
