/*
 * Checks the parsing of signature databases and single signatures against bytes built in the
 * tests. One certificate, made once for the suite, goes into well-formed lists, into altered
 * copies and behind a 16-byte owner, and what comes back is compared by its DER bytes. Malformed
 * databases must fail with an exact message, so rewording an error breaks a case here. One test
 * passes a shared CertificateReader through several parses to show that remembered certificates
 * are not mixed up.
 */
#include "attestation/internal/efi_signature.h"

#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "attestation/testing/uefi_builder.h"
#include "base/eof.h"

namespace attestation::internal {
namespace {

using testing::MakeCertificate;
using testing::PutU32;
using testing::SignatureList;

// A list of this type is refused with its own message, apart from the one for unknown types.
const EFIGUID kSHA1GUID{0x826ca512, 0xcf10, 0x4ac9, {0xb1, 0x87, 0xbe, 0x01, 0x49, 0x66, 0x31, 0xbd}};

// The certificate is held as DER bytes; cert() may be called only once SetUpTestSuite has
// succeeded, as the pointer is null until then. Tests that need a damaged certificate change a
// copy.
class EfiSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cert = MakeCertificate("/CN=Test db/O=Ferrovault Test");
    ASSERT_TRUE(cert) << cert.error().message();
    cert_ = new base::Bytes(*cert);
  }
  static const base::Bytes& cert() { return *cert_; }

 private:
  static inline base::Bytes* cert_ = nullptr;
};

TEST_F(EfiSignatureTest, ReadsCertificatesAndHashesInOrder) {
  base::Bytes db = SignatureList(kCertX509GUID, {cert(), cert()}, 4);
  const base::Bytes h1(32, 1), h2(32, 2);
  testing::PutBytes(db, SignatureList(kCertSHA256GUID, {h1, h2}));
  auto parsed = ParseEfiSignatureList(db);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->certs.size(), 2u);
  EXPECT_EQ(parsed->certs[0].Der(), cert());
  // The subject prints its last component first, the reverse of the order given to
  // MakeCertificate.
  EXPECT_EQ(parsed->certs[0].Subject(), "O=Ferrovault Test,CN=Test db");
  EXPECT_EQ(parsed->hashes, (std::vector<base::Bytes>{h1, h2}));

  // 27 bytes are one short of a list header (a 16-byte GUID and three 32-bit sizes, 28 in all),
  // which gives an empty database and not an error.
  auto tiny = ParseEfiSignatureList(base::Bytes(27, 0xFF));
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(tiny->certs.empty() && tiny->hashes.empty());
}

// One reader across a state's lists and authorities: a certificate read again is the one read
// before; another certificate of the same size, or a cut copy of one already read, is read on
// its own bytes.
TEST_F(EfiSignatureTest, OneReaderRemembersByTheWholeBytes) {
  base::Bytes twin = cert();
  twin.back() ^= 1;  // the signature's last byte: another certificate of the same size
  const base::Bytes cut(cert().begin(), cert().end() - 1);
  CertificateReader reader;
  // This parse fills the reader with cert(), so the parses below meet a certificate it already
  // knows.
  auto pk = ParseEfiSignatureList(SignatureList(kCertX509GUID, {cert()}), reader);
  ASSERT_TRUE(pk) << pk.error().message();
  // The twin comes first: a lookup that compared only the size or the leading bytes would hand
  // back cert() in its place.
  auto db = ParseEfiSignatureList(SignatureList(kCertX509GUID, {twin, cert()}), reader);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_EQ(db->certs.size(), 2u);
  EXPECT_EQ(db->certs[0].Der(), twin);
  EXPECT_EQ(db->certs[1].Der(), cert());
  EXPECT_EQ(db->certs[1].Subject(), "O=Ferrovault Test,CN=Test db");

  // Here the same DER bytes start at offset 16, behind the owner, so they must be looked up
  // without the owner.
  base::Bytes owned(16, 0xAB);
  owned.insert(owned.end(), cert().begin(), cert().end());
  auto authority = ParseEfiSignature(owned, reader);
  ASSERT_TRUE(authority) << authority.error().message();
  EXPECT_EQ(authority->certs.at(0).Der(), cert());
  EXPECT_FALSE(authority->warning);
  base::Bytes owned_cut(16, 0xAB);
  owned_cut.insert(owned_cut.end(), cut.begin(), cut.end());
  // The cut copy is a prefix of a remembered certificate, yet it must fail as it would with a
  // fresh reader.
  EXPECT_FALSE(ParseEfiSignature(owned_cut, reader));
}

// A list header with these sizes and no body.
base::Bytes ListHeader(const EFIGUID& type, std::uint32_t list, std::uint32_t header, std::uint32_t sig) {
  // The GUID and the three sizes take 28 bytes, and the list size counts these too: one SHA-256
  // entry of 48 bytes (16 of owner, 32 of hash) makes a list of 76. The sizes are written as
  // given, so they may contradict each other.
  base::Bytes out = testing::GUIDBytes(type);
  PutU32(out, list);
  PutU32(out, header);
  PutU32(out, sig);
  return out;
}

TEST_F(EfiSignatureTest, Errors) {
  // The list declares 58 bytes of entries: one whole entry of 48 and 10 left over. The valid list
  // behind it supplies enough bytes to complete a second entry, so the case fails only if reading
  // stops at the list's own end.
  base::Bytes run_past = ListHeader(kCertSHA256GUID, 28 + 48 + 10, 0, 48);
  testing::PutBytes(run_past, base::Bytes(58, 0));
  testing::PutBytes(run_past, SignatureList(kCertSHA256GUID, {base::Bytes(32, 3)}));  // the next list
  base::Bytes bad_cert = cert();
  bad_cert.push_back(0);  // trailing data: certificates are parsed strictly
  // The list declares an entry of 48 bytes, but only 20 follow its header.
  base::Bytes short_body = ListHeader(kCertSHA256GUID, 28 + 48, 0, 48);
  testing::PutBytes(short_body, base::Bytes(20, 0));
  // After a whole list, 10 stray bytes are a cut header and an error, unlike the short input that
  // gives an empty database.
  base::Bytes cut_header = SignatureList(kCertSHA256GUID, {base::Bytes(32, 3)});
  testing::PutBytes(cut_header, base::Bytes(10, 0));
  struct Case {
    std::string name;
    base::Bytes data;
    std::string want;
  };
  // The size cases sit just past a limit: 1048577 is 1 MiB plus one, and a list of 60 has 60 - 28
  // = 32 bytes after its header, so an entry of 33 does not fit. A vendor header of exactly 32 is
  // refused too, since it leaves no room for an entry.
  const Case cases[] = {
      {"header too large", ListHeader(kCertX509GUID, 100, 1048577, 16), "signature header too large: 1048577 > 1048576"},
      {"list too large", ListHeader(kCertX509GUID, 1048577, 0, 16), "signature list too large: 1048577 > 1048576"},
      {"list too small", ListHeader(kCertX509GUID, 27, 0, 16),
       "SignatureListSize 27 is smaller than the minimum header size of 28"},
      {"entry too small", ListHeader(kCertX509GUID, 100, 0, 15),
       "SignatureSize 15 is smaller than the minimum entry size of 16"},
      {"entry beyond list", ListHeader(kCertX509GUID, 60, 0, 33),
       "SignatureSize 33 exceeds remaining signature list space 32"},
      {"vendor header fills list", ListHeader(kCertX509GUID, 60, 32, 16),
       "SignatureHeaderSize 32 exceeds remaining signature list space 32"},
      {"sha1 list", SignatureList(kSHA1GUID, {base::Bytes(20, 0)}), "unhandled SHA1 hash"},
      {"unknown type", SignatureList(EFIGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, {base::Bytes(20, 0)}),
       "unhandled signature type 00000001-0002-0003-0405-060708090a0b"},
      {"entry runs past its list", run_past, "unexpected EOF"},
      {"list beyond the data", short_body, "unexpected EOF"},
      {"cut list header", cut_header, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseEfiSignatureList(c.data);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message(), c.want) << c.name;
  }
  // Kept out of the table because only a part of this message is compared.
  auto strict = ParseEfiSignatureList(SignatureList(kCertX509GUID, {bad_cert}));
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message().find("trailing data"), std::string::npos) << strict.error().message();
}

TEST_F(EfiSignatureTest, SingleSignature) {
  base::Bytes with_owner(16, 0xAB);
  testing::PutBytes(with_owner, cert());
  auto owned = ParseEfiSignature(with_owner);
  ASSERT_TRUE(owned) << owned.error().message();
  ASSERT_EQ(owned->certs.size(), 1u);
  EXPECT_FALSE(owned->warning);

  // Without an owner the certificate is still returned, and the missing owner shows only in the
  // warning; a caller that needs the owner has to look there.
  auto bare = ParseEfiSignature(cert());
  ASSERT_TRUE(bare) << bare.error().message();
  ASSERT_EQ(bare->certs.size(), 1u);
  EXPECT_EQ(bare->certs[0].Der(), cert());
  EXPECT_TRUE(base::Is(bare->warning, kErrSignatureOwnerMissing));

  auto small = ParseEfiSignature(base::Bytes(15, 0));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "invalid signature: buffer smaller than header (15 < 16)");
  // 0x30 opens a DER SEQUENCE and, read as the length after it, claims 48 bytes. That is more than
  // the 38 left when reading from the start, or the 22 left behind a 16-byte owner.
  EXPECT_FALSE(ParseEfiSignature(base::Bytes(40, 0x30)));
}

}  // namespace
}  // namespace attestation::internal
