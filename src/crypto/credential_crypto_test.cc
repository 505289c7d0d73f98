// RSA-OAEP, ECDH and AES-CFB against the openssl command-line tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/format.h"
#include "base/os/file.h"
#include "crypto/aes_cfb.h"
#include "crypto/ecdh.h"
#include "crypto/keys.h"
#include "crypto/random.h"
#include "crypto/rsa_oaep.h"

namespace crypto {
namespace {

// Collects standard output only. The exit status is dropped, so a command that fails shows up as a
// mismatch in the caller's comparison, and a pipe that cannot be opened gives an empty string.
std::string RunShell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Owns a new directory and removes it with everything in it when the test's scope ends, also after
// a failed ASSERT.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = base::os::MakeTempDir((std::filesystem::temp_directory_path() / "credcrypto-").string()).value();
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string Write(const std::string& name, base::ByteView data) const {
    // The stream is closed when this function returns, so the file is complete before a command is
    // given its path.
    std::ofstream out(path / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return (path / name).string();
  }
};

TEST(RsaOaepTest, OpensslDecryptsWithTheLabel) {
  auto key = PrivateKey::GenerateRsa(2048);
  ASSERT_TRUE(key);
  // The closing zero is part of the label: OAEP hashes all nine bytes, and decryption without the
  // zero would fail.
  const base::Bytes label = {'I', 'D', 'E', 'N', 'T', 'I', 'T', 'Y', 0};
  const base::Bytes seed = RandomBytes(16).value();
  auto ct = RsaOaepEncrypt(key->Public(), Hash::kSha256, label, seed);
  ASSERT_TRUE(ct) << ct.error().message();
  // RSA ciphertext is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(ct->size(), 256u);
  TempDir dir;
  std::string pem = key->MarshalPkcs8Pem();
  std::string key_file = dir.Write("key.pem", base::AsBytes(pem));
  std::string ct_file = dir.Write("ct", *ct);
  // The digest, the MGF1 digest and the label are all spelled out so that the tool uses the same
  // OAEP parameters as RsaOaepEncrypt; the label option takes hex.
  std::string plain = RunShell("openssl pkeyutl -decrypt -inkey " + key_file + " -in " + ct_file +
                          " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"
                          " -pkeyopt rsa_mgf1_md:sha256 -pkeyopt rsa_oaep_label:" +
                          base::HexEncode(label));
  EXPECT_EQ(base::HexEncode(base::AsBytes(plain)), base::HexEncode(seed));
  // An EC key cannot do OAEP and must give an error.
  EXPECT_FALSE(RsaOaepEncrypt(PrivateKey::GenerateEc(kNidP256)->Public(), Hash::kSha256, label, seed));
}

TEST(EcdhTest, BothSidesAgree) {
  auto a = PrivateKey::GenerateEc(kNidP256);
  auto b = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(a && b);
  auto ab = EcdhSharedSecret(*a, b->Public());
  auto ba = EcdhSharedSecret(*b, a->Public());
  ASSERT_TRUE(ab && ba);
  // The shared secret is the x coordinate of a P-256 point, 32 bytes.
  EXPECT_EQ(ab->size(), 32u);
  EXPECT_EQ(*ab, *ba);
  // Keys on different curves have no common secret, so P-256 with P-384 must fail.
  EXPECT_FALSE(EcdhSharedSecret(*a, PrivateKey::GenerateEc(kNidP384)->Public()));
}

TEST(AesCfbTest, MatchesOpensslAndRoundTrips) {
  const base::Bytes key(16, 0x2B);
  const base::Bytes iv(16, 0);
  // 19 bytes, one full block and three more, so the partial last block is covered and any padding
  // would show in the size.
  const base::Bytes plain = {0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  auto ct = AesCfbEncrypt(key, iv, plain);
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->size(), plain.size());
  TempDir dir;
  std::string in = dir.Write("plain", plain);
  std::string want = RunShell("openssl enc -aes-128-cfb -nopad -K " + base::HexEncode(key) + " -iv " +
                         base::HexEncode(iv) + " -in " + in);
  EXPECT_EQ(base::HexEncode(*ct), base::HexEncode(base::AsBytes(want)));
  EXPECT_EQ(AesCfbDecrypt(key, iv, *ct).value(), plain);
  // 15 bytes is no AES key size.
  EXPECT_FALSE(AesCfbEncrypt(base::Bytes(15, 0), iv, plain));
}

}  // namespace
}  // namespace crypto
