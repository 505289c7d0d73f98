/*
 * Checks the unions and the templates built from them. The first test runs the accessors against
 * the selectors of their union and compares success or the exact error text with a table. The
 * second shows that an accessor returns a pointer into the union, so a write through one accessor
 * is seen through another. The last packs the four templates and has the legacy decoder read them
 * back, which ties the typed structures to a separate implementation of the same wire form.
 */
#include "tpm/tpm2/unions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tpm/legacy/tpm2/public.h"
#include "tpm/tpm2/structures.h"

namespace tpm::tpm2 {
namespace {

// Which accessor succeeds for which selector, across every accessor of every union: one row per
// accessor, with the selectors it accepts; all other selectors of its union must fail with the
// accessor's message.
TEST(UnionTest, AccessorsAcceptExactlyTheirSelectors) {
  // One accessor's expectations: the word in its error text, the selectors it accepts, and a
  // callable that hides the union's type so that rows of different unions fit in one table.
  struct Row {
    std::string word;
    std::vector<TPMAlgID> accepts;
    std::function<base::Error(TPMAlgID)> call;  // builds the union with that selector, calls
  };
  // Takes an accessor and returns a function from selector to error. The result's pointer is
  // dropped before the local union goes away; an empty error stands for success.
  auto keybits = [](auto accessor) {
    return [accessor](TPMAlgID sel) {
      // XOR needs a hash identifier as its member and the ciphers need a key size. With the wrong
      // type stored, the accessor would fail even though the selector matched.
      TPMUSymKeyBits u = sel == TPMAlgXOR ? TPMUSymKeyBits(sel, TPMAlgSHA256)
                                          : TPMUSymKeyBits(sel, TPMKeyBits{128});
      auto r = accessor(u);
      return r ? base::Error() : r.error();
    };
  };
  auto mode = [](auto accessor) {
    return [accessor](TPMAlgID sel) {
      // The mode union has a single member type, so the same CFB value serves for all selectors.
      TPMUSymMode u(sel, TPMAlgCFB);
      auto r = accessor(u);
      return r ? base::Error() : r.error();
    };
  };
  // Pairs each selector with its member type, as whoever fills a union must.
  auto kdf = [](auto accessor) {
    return [accessor](TPMAlgID sel) {
      TPMUKDFScheme u;
      // A selector without a case leaves the union empty with selector 0. Its accessor would then
      // fail with "selector value was 0", so a new entry in kdf_sel needs a case here too.
      switch (static_cast<std::uint16_t>(sel)) {
        case 0x0007: u = TPMUKDFScheme(sel, TPMSKDFSchemeMGF1{TPMAlgSHA256}); break;
        case 0x0019: u = TPMUKDFScheme(sel, TPMSKDFSchemeECDH{TPMAlgSHA256}); break;
        case 0x0020: u = TPMUKDFScheme(sel, TPMSKDFSchemeKDF1SP80056A{TPMAlgSHA256}); break;
        case 0x0021: u = TPMUKDFScheme(sel, TPMSKDFSchemeKDF2{TPMAlgSHA256}); break;
        case 0x0022: u = TPMUKDFScheme(sel, TPMSKDFSchemeKDF1SP800108{TPMAlgSHA256}); break;
      }
      auto r = accessor(u);
      return r ? base::Error() : r.error();
    };
  };
  // Same scheme as kdf, for the asymmetric union. 0x0019 (ECDH) occurs in both, but with a
  // different member type in each.
  auto asym = [](auto accessor) {
    return [accessor](TPMAlgID sel) {
      TPMUAsymScheme u;
      switch (static_cast<std::uint16_t>(sel)) {
        case 0x0014: u = TPMUAsymScheme(sel, TPMSSigSchemeRSASSA{TPMAlgSHA256}); break;
        case 0x0015: u = TPMUAsymScheme(sel, TPMSEncSchemeRSAES{}); break;
        case 0x0016: u = TPMUAsymScheme(sel, TPMSSigSchemeRSAPSS{TPMAlgSHA256}); break;
        case 0x0017: u = TPMUAsymScheme(sel, TPMSEncSchemeOAEP{TPMAlgSHA256}); break;
        case 0x0018: u = TPMUAsymScheme(sel, TPMSSigSchemeECDSA{TPMAlgSHA256}); break;
        case 0x0019: u = TPMUAsymScheme(sel, TPMSKeySchemeECDH{TPMAlgSHA256}); break;
        case 0x001A: u = TPMUAsymScheme(sel, TPMSSchemeECDAA{TPMAlgSHA256, 1}); break;
      }
      auto r = accessor(u);
      return r ? base::Error() : r.error();
    };
  };
  const std::vector<TPMAlgID> sym_sel = {TPMAlgTDES, TPMAlgAES, TPMAlgSM4, TPMAlgCamellia};
  const std::vector<TPMAlgID> kdf_sel = {TPMAlgMGF1, TPMAlgECDH, TPMAlgKDF1SP80056A, TPMAlgKDF2,
                                         TPMAlgKDF1SP800108};
  const std::vector<TPMAlgID> asym_sel = {TPMAlgRSASSA, TPMAlgRSAES, TPMAlgRSAPSS, TPMAlgOAEP,
                                          TPMAlgECDSA,  TPMAlgECDH,  TPMAlgECDAA};
  // Within this test the local name hides the class template Union. It groups the selectors to try
  // with the accessor rows to try them on.
  struct Union {
    std::vector<TPMAlgID> selectors;
    std::vector<Row> rows;
  };
  // XOR is added for the key-size union alone, because the mode union has no XOR accessor.
  std::vector<TPMAlgID> keybits_sel = sym_sel;
  keybits_sel.push_back(TPMAlgXOR);
  const Union unions[] = {
      {keybits_sel,
       {{"sym", sym_sel, keybits([](TPMUSymKeyBits& u) { return u.Sym(); })},
        {"aes", {TPMAlgAES}, keybits([](TPMUSymKeyBits& u) { return u.AES(); })},
        {"tdes", {TPMAlgTDES}, keybits([](TPMUSymKeyBits& u) { return u.TDES(); })},
        {"sm4", {TPMAlgSM4}, keybits([](TPMUSymKeyBits& u) { return u.SM4(); })},
        {"camellia", {TPMAlgCamellia}, keybits([](TPMUSymKeyBits& u) { return u.Camellia(); })},
        {"xor", {TPMAlgXOR}, keybits([](TPMUSymKeyBits& u) { return u.XOR(); })}}},
      {sym_sel,
       {{"sym", sym_sel, mode([](TPMUSymMode& u) { return u.Sym(); })},
        {"aes", {TPMAlgAES}, mode([](TPMUSymMode& u) { return u.AES(); })},
        {"tdes", {TPMAlgTDES}, mode([](TPMUSymMode& u) { return u.TDES(); })},
        {"sm4", {TPMAlgSM4}, mode([](TPMUSymMode& u) { return u.SM4(); })},
        {"camellia", {TPMAlgCamellia}, mode([](TPMUSymMode& u) { return u.Camellia(); })}}},
      {kdf_sel,
       {{"mgf1", {TPMAlgMGF1}, kdf([](TPMUKDFScheme& u) { return u.MGF1(); })},
        {"ecdh", {TPMAlgECDH}, kdf([](TPMUKDFScheme& u) { return u.ECDH(); })},
        {"kdf1sp80056a", {TPMAlgKDF1SP80056A}, kdf([](TPMUKDFScheme& u) { return u.KDF1SP80056A(); })},
        {"kdf2", {TPMAlgKDF2}, kdf([](TPMUKDFScheme& u) { return u.KDF2(); })},
        {"kdf1sp800108", {TPMAlgKDF1SP800108}, kdf([](TPMUKDFScheme& u) { return u.KDF1SP800108(); })}}},
      {asym_sel,
       {{"rsassa", {TPMAlgRSASSA}, asym([](TPMUAsymScheme& u) { return u.RSASSA(); })},
        {"rsaes", {TPMAlgRSAES}, asym([](TPMUAsymScheme& u) { return u.RSAES(); })},
        {"rsapss", {TPMAlgRSAPSS}, asym([](TPMUAsymScheme& u) { return u.RSAPSS(); })},
        {"oaep", {TPMAlgOAEP}, asym([](TPMUAsymScheme& u) { return u.OAEP(); })},
        {"ecdsa", {TPMAlgECDSA}, asym([](TPMUAsymScheme& u) { return u.ECDSA(); })},
        {"ecdh", {TPMAlgECDH}, asym([](TPMUAsymScheme& u) { return u.ECDH(); })},
        {"ecdaa", {TPMAlgECDAA}, asym([](TPMUAsymScheme& u) { return u.ECDAA(); })}}},
  };
  // Crosses the rows of a union with its selectors: 6 x 5 key-size calls, 5 x 4 mode calls, 5 x 5
  // KDF calls and 7 x 7 asymmetric calls, 124 in total.
  for (const Union& u : unions) {
    for (const Row& row : u.rows) {
      for (TPMAlgID sel : u.selectors) {
        const bool accepted = std::find(row.accepts.begin(), row.accepts.end(), sel) != row.accepts.end();
        base::Error err = row.call(sel);
        if (accepted) {
          EXPECT_FALSE(err) << row.word << " " << ConstantName(sel) << ": " << err.message();
        } else {
          // The cast makes the number print in decimal, matching the text Member builds. Calling
          // AES on a union with selector SM4 gives "did not contain aes (selector value was 19)".
          EXPECT_EQ(err.message(), base::Sprintf("did not contain %s (selector value was %d)",
                                                 row.word, static_cast<unsigned>(sel)))
              << row.word << " " << ConstantName(sel);
        }
      }
    }
  }
}

TEST(UnionTest, AccessorsHandOutTheMember) {
  TPMUSymKeyBits bits(TPMAlgSM4, TPMKeyBits{128});
  auto sym = bits.Sym();
  ASSERT_TRUE(sym);
  // The first star unwraps the result, the second follows the pointer to the key size.
  EXPECT_EQ(**sym, 128);
  **sym = 256;  // the member itself, not a copy
  // Sym and SM4 reach the same stored value, so the 256 written through one is read through the
  // other.
  EXPECT_EQ(*bits.SM4().value(), 256);
  EXPECT_EQ(bits.AES().error().message(), "did not contain aes (selector value was 19)");

  TPMUKDFScheme mgf1(TPMAlgMGF1, TPMSKDFSchemeMGF1{TPMAlgSHA384});
  // The selector is MGF1 (7), so KDF2 is refused although both members consist of one hash
  // identifier.
  EXPECT_FALSE(mgf1.KDF2());
  EXPECT_EQ(mgf1.MGF1().value()->HashAlg, TPMAlgSHA384);

  // ECDAA is the one scheme member with a second field; reading 7 back shows that Count is kept
  // beside the hash.
  TPMUAsymScheme ecdaa(TPMAlgECDAA, TPMSSchemeECDAA{TPMAlgSHA256, 7});
  EXPECT_EQ(ecdaa.ECDAA().value()->Count, 7);
}

// The templates' wire forms, read back by the public-area decoder.
TEST(TemplateTest, TemplatesEncodeAsTheirPublicAreas) {
  // Written out again rather than taken from the template, so that a changed byte in the
  // template's policy makes the comparison fail.
  const base::Bytes ek_policy = {0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xB3, 0xF8, 0x1A, 0x90, 0xCC,
                                 0x8D, 0x46, 0xA5, 0xD7, 0x24, 0xFD, 0x52, 0xD7, 0x6E, 0x06, 0x52,
                                 0x0B, 0x64, 0xF2, 0xA1, 0xDA, 0x1B, 0x33, 0x14, 0x69, 0xAA};
  // rsa chooses which parameter set to inspect, ek whether a policy is expected. The references
  // stay valid because the templates are never destroyed.
  struct Case {
    const char* what;
    const TPMTPublic& tmpl;
    bool rsa;
    bool ek;
  };
  const Case cases[] = {{"RSA SRK", RSASRKTemplate(), true, false},
                        {"RSA EK", RSAEKTemplate(), true, true},
                        {"ECC SRK", ECCSRKTemplate(), false, false},
                        {"ECC EK", ECCEKTemplate(), false, true}};
  namespace legacy = tpm::legacy::tpm2;
  for (const Case& c : cases) {
    // A failed ASSERT ends the whole test, so later templates are not checked after a packing or
    // decoding error.
    auto bytes = tpmutil::Pack(c.tmpl);
    ASSERT_TRUE(bytes) << c.what;
    auto pub = legacy::DecodePublic(*bytes);
    ASSERT_TRUE(pub) << c.what << ": " << pub.error().message();
    // Encoding the decoded area must reproduce the input, which also covers fields not compared
    // one by one below, such as the attributes.
    EXPECT_EQ(pub->Encode().value(), *bytes) << c.what;
    EXPECT_EQ(pub->NameAlg, legacy::kAlgSHA256) << c.what;
    // Storage templates have an empty policy; endorsement templates carry the 32-byte digest.
    EXPECT_EQ(pub->AuthPolicy, c.ek ? ek_policy : base::Bytes()) << c.what;
    // Just the chosen branch is evaluated, so the parameters of the other key type are not
    // touched.
    const auto& sym = c.rsa ? pub->RSAParameters->Symmetric : pub->ECCParameters->Symmetric;
    // Must stop here when there is no symmetric definition, since the next checks dereference it.
    ASSERT_TRUE(sym) << c.what;
    EXPECT_EQ(sym->Alg, legacy::kAlgAES);
    EXPECT_EQ(sym->KeyBits, 128);
    EXPECT_EQ(sym->Mode, legacy::kAlgCFB);
    if (c.rsa) {
      EXPECT_EQ(pub->RSAParameters->KeyBits, 2048);
      EXPECT_EQ(pub->RSAParameters->ExponentRaw, 0u);
      // 2048 bits make 256 bytes, and the zeros must survive at full length instead of being
      // trimmed as a number's leading zeros.
      EXPECT_EQ(pub->RSAParameters->ModulusRaw, base::Bytes(256, 0));
    } else {
      EXPECT_EQ(pub->ECCParameters->CurveID, legacy::EllipticCurve::kNistP256);
      // Likewise 32 zero bytes per coordinate, the width of a 256-bit field element.
      EXPECT_EQ(pub->ECCParameters->Point.XRaw, base::Bytes(32, 0));
      EXPECT_EQ(pub->ECCParameters->Point.YRaw, base::Bytes(32, 0));
    }
  }
}

}  // namespace
}  // namespace tpm::tpm2
