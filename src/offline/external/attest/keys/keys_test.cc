/*
 * Checks the compiled-in key files and the splitting, lookup and refusal code over them. The
 * built-in map is made once and shared, so a test that changes files works on its own copy. The
 * openssl command line program serves as an independent reader of the keys, run on a temporary
 * file or directly on a file in the source tree.
 */
#include "offline/external/attest/keys/keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/testutil/temp_dir.h"

namespace offline::external::attest::keys {
namespace {

using common::embeddata::ByteMap;

const ByteMap& BuiltIn() {
  static const ByteMap map = common::embeddata::MustToByteMap(BuiltInTree(), true);
  return map;
}

std::string Text(const base::Bytes& b) { return std::string(base::AsString(b)); }

// Runs an openssl command over the file at `path` and returns what it prints.
std::string OpenSSLOnFile(const std::string& args, const std::string& path) {
  std::string out;
  // Error output is merged into the result, so a failing command shows up as unexpected text in
  // the comparison. If popen fails, the result is an empty string.
  if (FILE* p = popen(("openssl " + args + " -in " + path + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Runs an openssl command over `input` and returns what it prints.
std::string OpenSSL(const std::string& args, const std::string& input) {
  base::testutil::TempDir dir("keys_test");
  const std::string path = dir.Path("input.pem");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(path, std::ios::binary) << input;
  return OpenSSLOnFile(args, path);
}

TEST(BuiltInKeysTest, FilesHaveTheirFixedShapes) {
  ASSERT_EQ(BuiltIn().size(), 3u);
  // The 452 bytes are 450 of PEM text plus a final "\n\n"; the staging file has no newline at its
  // end. That difference decides the entry counts in the next test.
  EXPECT_EQ(BuiltIn().at("devkeys.pub").size(), 452u);
  EXPECT_EQ(BuiltIn().at("stagingkeys.pub").size(), 450u);
  EXPECT_EQ(BuiltIn().at("prodkeys.pub").size(), 452u);
}

TEST(BuiltInKeysTest, KeyListPerEnvironment) {
  const std::string staging = Text(BuiltIn().at("stagingkeys.pub"));
  for (const char* env : {"dev", "prod"}) {
    SCOPED_TRACE(env);
    KeyList keys = PublicKeys(BuiltIn(), env);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(Text(keys[0]) + "\n\n", Text(BuiltIn().at(std::string(env) + "keys.pub")));
    // The file's closing "\n\n" is itself a cut, so an empty second entry follows the key.
    EXPECT_TRUE(keys[1].empty());
  }
  KeyList keys = PublicKeys(BuiltIn(), "staging");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Text(keys[0]), staging);
  // The match is exact: case, a trailing space and the empty string all lead to no keys.
  for (const char* env : {"Prod", "", "test", "dev "}) EXPECT_TRUE(PublicKeys(BuiltIn(), env).empty()) << env;
}

TEST(BuiltInKeysTest, EveryEnvironmentHoldsA2048BitRSAKeyOfItsOwn) {
  std::string seen;
  for (const char* env : {"dev", "staging", "prod"}) {
    SCOPED_TRACE(env);
    const std::string pem = Text(PublicKeys(BuiltIn(), env).at(0));
    EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_NE(OpenSSL("pkey -pubin -noout -text", pem).find("Public-Key: (2048 bit)"), std::string::npos);
    // Earlier keys pile up in `seen`, so finding this one there would mean two environments share
    // a key.
    EXPECT_EQ(seen.find(pem), std::string::npos);
    seen += pem;
  }
}

TEST(BuiltInKeysTest, DevelopmentPrivateKeyMatchesDevKeys) {
  // Read where it is: a private key is never copied anywhere.
  EXPECT_EQ(OpenSSLOnFile("pkey -pubout", HALVANE_SOURCE_DIR "/src/offline/external/attest/testdata/dev_signing_key.DEVELOPMENT-ONLY.pem"),
            Text(BuiltIn().at("devkeys.pub")).substr(0, 451));
}

TEST(PublicKeysTest, TwoBlocksGiveTwoEntriesInFileOrder) {
  ByteMap files{{"devkeys.pub", base::ToBytes("first\nblock\n\nsecond\nblock\n")}};
  KeyList keys = PublicKeys(files, "dev");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(Text(keys[0]), "first\nblock");
  // A single newline is no cut, so the last entry keeps its own.
  EXPECT_EQ(Text(keys[1]), "second\nblock\n");
  EXPECT_TRUE(PublicKeys(files, "prod").empty());
}

// What a stamped tool does with its built-in files: every entry whose key is the development
// key, in whatever text, verifies nothing; every other entry stays as it was.
TEST(RefuseDevelopmentKeyTest, EmptiesTheDevelopmentKeyInAnyFormAndKeepsTheRest) {
  const std::string dev = Text(BuiltIn().at("devkeys.pub"));
  const std::string staging = Text(BuiltIn().at("stagingkeys.pub"));
  std::string crlf, relabelled = dev;
  for (char c : dev) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The loop ends because the replacement does not contain the text searched for; 10 is the length
  // of "PUBLIC KEY".
  for (std::size_t at; (at = relabelled.find("PUBLIC KEY")) != std::string::npos;) {
    relabelled.replace(at, 10, "SIGNING KEY");
  }
  const std::string reexported = OpenSSL("pkey -pubin", dev);
  // With only one newline at the end there is no "\n\n" to cut at, so this file is a single entry
  // and empties to "" below.
  ASSERT_EQ(reexported.size(), 451u);
  ByteMap files = BuiltIn();
  files.emplace("crlf.pub", base::ToBytes(crlf));
  files.emplace("joined.pub", base::ToBytes(staging + "\n\n" + relabelled));
  files.emplace("reexported.pub", base::ToBytes(reexported));

  EXPECT_EQ(RefuseDevelopmentKey(files),
            (std::vector<std::string>{"crlf.pub", "devkeys.pub", "joined.pub", "reexported.pub"}));
  // Two empty entries, the refused key and the one already empty, joined by one separator.
  EXPECT_EQ(Text(files.at("devkeys.pub")), "\n\n");
  // "\r\n\r\n" holds no "\n\n", so the whole CRLF file is one entry.
  EXPECT_EQ(Text(files.at("crlf.pub")), "");
  EXPECT_EQ(Text(files.at("joined.pub")), staging + "\n\n\n\n");  // the dev entry and the empty one after it
  EXPECT_EQ(Text(files.at("reexported.pub")), "");
  EXPECT_EQ(files.at("stagingkeys.pub"), BuiltIn().at("stagingkeys.pub"));
  EXPECT_EQ(files.at("prodkeys.pub"), BuiltIn().at("prodkeys.pub"));
  for (const base::Bytes& entry : PublicKeys(files, "dev")) EXPECT_TRUE(entry.empty());
  // A second run changes nothing: emptied entries have no PEM block, so ReadKey fails on them and
  // they are passed over.
  EXPECT_TRUE(RefuseDevelopmentKey(files).empty());
}

}  // namespace
}  // namespace offline::external::attest::keys
