/*
 * Compares both key-derivation functions with the openssl command-line tool, then checks lengths
 * that are not whole bytes and algorithms that name no hash. Each table row drives KDFa and KDFe
 * with the same secret, label and context, so one set of inputs covers both layouts. The
 * comparison needs an openssl program with the kdf subcommand on the machine.
 */
#include "tpm/legacy/tpm2/kdf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/testutil/cat.h"
#include "tpm/testing/swtpm_fixture.h"

namespace tpm::legacy::tpm2 {
namespace {

using base::testutil::Cat;

// `openssl kdf` as an independent implementation: KBKDF (counter mode, HMAC; label = salt,
// context = info, with the zero separator and the length field) and SSKDF (hash form).
std::string OpenSslKdf(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl", "kdf", "-binary"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testing::RunCommand(argv);
  // The failure text is returned in place of the hex output, so the caller's comparison fails and
  // prints the reason.
  if (!r || r->exit_code != 0) return "openssl failed: " + (r ? r->err : r.error().message());
  return base::HexEncode(base::AsBytes(r->out));
}

TEST(KDFTest, MatchesOpenSsl) {
  struct Case {
    Algorithm alg;
    const char* digest;
    base::Bytes secret;
    std::string label;
    base::Bytes u, v;
    int bytes;
  };
  // Lengths are in bytes. Some rows need several blocks with a cut last one: 45 bytes from 20-byte
  // SHA-1 take three blocks, as do 100 bytes from 48-byte SHA-384.
  const Case cases[] = {
      {kAlgSHA256, "SHA256", base::Bytes(16, 0x0B), "STORAGE", {0x00, 0x0B, 1, 2, 3}, {}, 16},
      {kAlgSHA256, "SHA256", base::Bytes(32, 0x42), "INTEGRITY", {}, {}, 32},
      {kAlgSHA1, "SHA1", {1, 2, 3}, "IDENTITY", {9, 9}, {8}, 45},
      {kAlgSHA384, "SHA384", base::Bytes(48, 7), "DUPLICATE", {1}, {2, 3}, 100},
      {kAlgSHA512, "SHA512", {0xFF}, "x", {}, {5}, 64},
  };
  for (const Case& c : cases) {
    auto a = KDFa(c.alg, c.secret, c.label, c.u, c.v, 8 * c.bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(base::HexEncode(*a),
              OpenSslKdf({"-keylen", std::to_string(c.bytes), "-kdfopt", "mac:HMAC", "-kdfopt",
                          std::string("digest:") + c.digest, "-kdfopt",
                          "hexkey:" + base::HexEncode(c.secret), "-kdfopt",
                          "hexsalt:" + base::HexEncode(base::AsBytes(c.label)), "-kdfopt",
                          "hexinfo:" + base::HexEncode(Cat({c.u, c.v})), "KBKDF"}))
        << c.label;

    auto e = KDFe(c.alg, c.secret, c.label, c.u, c.v, 8 * c.bytes);
    ASSERT_TRUE(e);
    // SSKDF has no label option, so the label and its zero terminator go at the front of the info,
    // matching the order in which KDFe hashes them after the secret.
    base::Bytes info = Cat({base::AsBytes(c.label), base::Bytes{0}, c.u, c.v});
    EXPECT_EQ(base::HexEncode(*e),
              OpenSslKdf({"-keylen", std::to_string(c.bytes), "-kdfopt",
                          std::string("digest:") + c.digest, "-kdfopt",
                          "hexsecret:" + base::HexEncode(c.secret), "-kdfopt",
                          "hexinfo:" + base::HexEncode(info), "SSKDF"}))
        << c.label;
  }
}

TEST(KDFTest, PartialBytesAndErrors) {
  auto twelve = KDFa(kAlgSHA256, base::Bytes{1}, "L", {}, {}, 12);
  ASSERT_TRUE(twelve);
  ASSERT_EQ(twelve->size(), 2u);
  // Of the 16 bits returned, only the low 12 are used, so the first byte stays below 0x10.
  EXPECT_LT((*twelve)[0], 0x10);
  EXPECT_TRUE(KDFa(kAlgSHA256, base::Bytes{1}, "L", {}, {}, 0).value().empty());
  // The error comes from resolving the algorithm, before the empty secret is used.
  EXPECT_EQ(KDFe(Algorithm(0x0012), {}, "x", {}, {}, 8).error().message(),
            "hash algorithm not supported: 0x12");
  EXPECT_EQ(KDFa(kAlgNull, {}, "x", {}, {}, 8).error().message(),
            "hash algorithm not supported: 0x10");
}

}  // namespace
}  // namespace tpm::legacy::tpm2
