/*
 * Signs five small artefacts with a generated RSA key and runs VerifySignature over their digests.
 * Which artefacts were checked, and in which order, is learnt from outside by breaking signatures:
 * a broken one that was left out must change nothing, and a broken one that was selected must be
 * named in the error.
 */
#include "offline/external/attest/client/signature.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/rsa_pss.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

struct Signer {
  crypto::PrivateKey key = *crypto::PrivateKey::GenerateRsa(2048);
  std::string Sign(const std::string& data) const {
    // The digest is signed, not the data, because the check under test is given a digest of the
    // same bytes.
    auto sig = crypto::SignPssSha256(key, crypto::Digest(crypto::Hash::kSha256, base::ToBytes(data)));
    EXPECT_TRUE(sig);
    return std::string(sig->begin(), sig->end());
  }
  keys::KeyList Keys() const { return {base::ToBytes(key.Public().MarshalPkixPem())}; }
};

const Signer& TestSigner() {
  // Built on first use and never deleted, so the slow RSA key generation is paid once and all
  // signatures and key lists come from the same key.
  static const Signer* signer = new Signer();
  return *signer;
}

// Every artefact present and signed.
pb::SignatureDataResponse Signed(bool is_edge, bool is_export) {
  const Signer& s = TestSigner();
  pb::SignatureDataResponse r;
  r.set_fv_bin("fv binary bytes");
  r.set_fv_signature(s.Sign(r.fv_bin()));
  r.set_cmek("cmek public key");
  r.set_cmek_signature(s.Sign(r.cmek()));
  r.set_bom_measurements("bom");
  r.set_bom_signature(s.Sign(r.bom_measurements()));
  r.set_reboot_service("reboot");
  r.set_reboot_service_signature(s.Sign(r.reboot_service()));
  r.set_fv_containers("containers");
  r.set_fv_containers_signature(s.Sign(r.fv_containers()));
  r.set_is_edge(is_edge);
  r.set_is_export(is_export);
  return r;
}

// Breaks the signature of the artefact called `name`.
void Break(pb::SignatureDataResponse& r, std::string_view name) {
  // The names must match those in the errors; one that is not listed falls through to the FV
  // containers. Flipping one bit keeps the signature's length, and a second call for the same name
  // would repair it, so each name is broken at most once per answer.
  std::string* sig = name == "FV binary"          ? r.mutable_fv_signature()
                     : name == "CMEK key"         ? r.mutable_cmek_signature()
                     : name == "BOM measurements" ? r.mutable_bom_signature()
                     : name == "Reboot Service"   ? r.mutable_reboot_service_signature()
                                                  : r.mutable_fv_containers_signature();
  (*sig)[10] ^= 1;
}

const std::vector<std::string> kAll = {"FV binary", "CMEK key", "BOM measurements", "Reboot Service", "FV containers"};

TEST(VerifySignatureTest, SelectionFollowsOptionsAndFlags) {
  // The last row selects nothing: the export flag drops the CMEK key, `skip_fv` the main program,
  // and neither the BOM nor the edge pair is asked for. The call must then succeed with all five
  // signatures broken.
  struct Case {
    bool is_edge, is_export, enumerate_bom, skip_fv;
    std::vector<std::string> checked;  // in order
  } cases[] = {
      {false, false, true, false, {"FV binary", "CMEK key", "BOM measurements"}},
      {true, true, true, false, {"FV binary", "BOM measurements", "Reboot Service", "FV containers"}},
      {true, false, false, true, {"CMEK key", "Reboot Service", "FV containers"}},
      {false, true, false, true, {}},
  };
  const keys::KeyList keys = TestSigner().Keys();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "edge " << c.is_edge << " export " << c.is_export << " bom "
                                      << c.enumerate_bom << " skip_fv " << c.skip_fv);
    // The artefacts left out are not looked at, even broken.
    pb::SignatureDataResponse r = Signed(c.is_edge, c.is_export);
    for (const std::string& name : kAll) {
      if (std::find(c.checked.begin(), c.checked.end(), name) == c.checked.end()) Break(r, name);
    }
    EXPECT_FALSE(VerifySignature(proto::DigestSignatureData(r), keys, c.enumerate_bom, c.skip_fv));
    // Each one kept is checked, and the first broken one in order is the one named.
    for (std::size_t i = 0; i < c.checked.size(); ++i) {
      // Copied afresh from `r` each round, so the selected signatures start out good again.
      pb::SignatureDataResponse broken = r;
      // Breaking entry i and all later ones pins the order. In the second row, i = 1 leaves the FV
      // binary good and breaks the other three, so the error must name the BOM measurements; a
      // check in another order would name something else.
      for (std::size_t j = i; j < c.checked.size(); ++j) Break(broken, c.checked[j]);
      base::Error err = VerifySignature(proto::DigestSignatureData(broken), keys, c.enumerate_bom, c.skip_fv);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(),
                "validating signature on file \"" + c.checked[i] + "\": signature could not be verified");
    }
  }
}

TEST(VerifySignatureTest, EmptyArtefactAndNoKeysFail) {
  pb::SignatureDataResponse r = Signed(false, false);
  // The CMEK key stays selected because the export flag is false. The FV binary before it still
  // verifies, so the error names the emptied artefact.
  r.clear_cmek_signature();
  r.clear_cmek();
  base::Error err = VerifySignature(proto::DigestSignatureData(r), TestSigner().Keys(), true, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "validating signature on file \"CMEK key\": signature could not be verified");

  // With no keys nothing can verify, so the first artefact in order is named.
  err = VerifySignature(proto::DigestSignatureData(Signed(false, false)), {}, true, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "validating signature on file \"FV binary\": signature could not be verified");
}

}  // namespace
}  // namespace offline::external::attest::client
