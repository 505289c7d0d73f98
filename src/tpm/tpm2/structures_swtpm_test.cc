// The prepared templates against the templates tpm2-tools builds for the same keys on a
// software TPM (everything but the unique field, which tpm2-tools leaves empty).
#include <gtest/gtest.h>

#include "base/format.h"
#include "tpm/testing/swtpm_fixture.h"
#include "tpm/tpm2/structures.h"

namespace tpm::tpm2 {
namespace {

using TemplateFromTpmTest = testing::SoftwareTpmTest;

// The template without its unique field.
base::Bytes WithoutUnique(const TPMTPublic& t) {
  TPMTPublic copy = t;
  copy.Unique = TPMUPublicID();
  return tpmutil::Pack(copy).value();
}

TEST_F(TemplateFromTpmTest, MatchesTheTemplatesTpmToolsMake) {
  const base::Bytes ek_policy = RSAEKTemplate().AuthPolicy.Buffer;
  ASSERT_FALSE(tpm().WriteFile("ek.policy", ek_policy));
  const char* kStorage = "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt";
  const char* kEndorsement = "fixedtpm|fixedparent|sensitivedataorigin|adminwithpolicy|restricted|decrypt";
  struct Case {
    const char* what;
    const TPMTPublic& tmpl;
    std::vector<std::string> args;
    std::size_t empty_unique;  // bytes of the empty unique field tpm2-tools writes
  };
  const Case cases[] = {
      {"RSA SRK", RSASRKTemplate(), {"-C", "o", "-G", "rsa2048:null:aes128cfb", "-a", kStorage}, 2},
      {"RSA EK", RSAEKTemplate(),
       {"-C", "e", "-G", "rsa2048:null:aes128cfb", "-a", kEndorsement, "-L", tpm().Path("ek.policy")}, 2},
      {"ECC SRK", ECCSRKTemplate(), {"-C", "o", "-G", "ecc256:null:aes128cfb", "-a", kStorage}, 4},
      {"ECC EK", ECCEKTemplate(),
       {"-C", "e", "-G", "ecc256:null:aes128cfb", "-a", kEndorsement, "-L", tpm().Path("ek.policy")}, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"tpm2_createprimary", "-Q", "-g", "sha256",
                                     "--template-data", tpm().Path("template"),
                                     "-c", tpm().Path("primary.ctx")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_FALSE(tpm().Tool(argv)) << c.what;
    auto made = tpm().ReadFile("template");
    ASSERT_TRUE(made) << c.what;
    ASSERT_GT(made->size(), c.empty_unique);
    made->resize(made->size() - c.empty_unique);
    EXPECT_EQ(base::HexEncode(WithoutUnique(c.tmpl)), base::HexEncode(*made)) << c.what;
  }
}

}  // namespace
}  // namespace tpm::tpm2
