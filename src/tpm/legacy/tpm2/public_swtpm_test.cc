// Public areas made by a software TPM: they decode, re-encode byte for byte, name and export
// like the TPM and tpm2-tools do, and keep the shape of the committed fixtures that the unit
// tests read. HALVANE_REGENERATE_TPM_FIXTURES=1 rewrites those fixtures from this run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tpm/legacy/tpm2/name.h"
#include "tpm/legacy/tpm2/public.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/swtpm_fixture.h"

namespace tpm::legacy::tpm2 {
namespace {

using testing::KeyKind;

const std::string kFixtureDir = HALVANE_SOURCE_DIR "/src/tpm/testdata";

// The public area with its key material (the unique field) zeroed: what stays the same from one
// TPM to the next.
base::Bytes Shape(const Public& pub) {
  Public p = pub;
  if (p.RSAParameters) {
    std::fill(p.RSAParameters->ModulusRaw.begin(), p.RSAParameters->ModulusRaw.end(), 0);
  }
  if (p.ECCParameters) {
    std::fill(p.ECCParameters->Point.XRaw.begin(), p.ECCParameters->Point.XRaw.end(), 0);
    std::fill(p.ECCParameters->Point.YRaw.begin(), p.ECCParameters->Point.YRaw.end(), 0);
  }
  return p.Encode().value();
}

class PublicAreaFromTpmTest : public testing::SoftwareTpmTest,
                              public ::testing::WithParamInterface<KeyKind> {};

TEST_P(PublicAreaFromTpmTest, DecodesEncodesNamesAndExportsLikeTheTpm) {
  auto ak = testing::CreateAttestationKey(tpm(), GetParam());
  ASSERT_TRUE(ak) << ak.error().message();

  auto pub = DecodePublic(ak->public_area);
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(pub->Encode().value(), ak->public_area);

  auto name = pub->Name();
  ASSERT_TRUE(name) << name.error().message();
  base::Bytes want_name = {0x00, 0x0B};
  want_name.insert(want_name.end(), name->Digest->Value.begin(), name->Digest->Value.end());
  EXPECT_EQ(want_name, ak->name);

  auto key = pub->Key();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->MarshalPkixPem(), ak->pem);

  if (const char* regen = std::getenv("HALVANE_REGENERATE_TPM_FIXTURES"); regen && *regen == '1') {
    ASSERT_FALSE(testing::WriteAttestationKey(kFixtureDir, GetParam(), *ak));
  }
  auto committed = testing::ReadAttestationKey(kFixtureDir, GetParam());
  ASSERT_TRUE(committed) << committed.error().message();
  auto committed_pub = DecodePublic(committed->public_area);
  ASSERT_TRUE(committed_pub) << committed_pub.error().message();
  EXPECT_EQ(base::HexEncode(Shape(*committed_pub)), base::HexEncode(Shape(*pub)))
      << "the committed fixture no longer matches what the TPM makes; regenerate it";
  EXPECT_EQ(committed->creation_data.size(), ak->creation_data.size());
  EXPECT_EQ(committed->attestation.size(), ak->attestation.size());
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicAreaFromTpmTest,
                         ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(KeyKindName(info.param)); });

}  // namespace
}  // namespace tpm::legacy::tpm2
