/*
 * Feeds hand-made events straight to ParseSecurebootState, with no log or replay involved. The
 * fixture's chainable helpers append to one event list, numbering the events by position, and
 * Parse or Error then runs the parser over that list. The certificates are generated once for the
 * suite and referred to by index. Accepted logs are checked field by field, while a table of
 * rejected ones compares the error text, which also fixes the order in which the parser applies
 * its checks.
 */
#include "attestation/secureboot.h"

#include <gtest/gtest.h>

#include <functional>

#include "attestation/internal/efi_guid.h"
#include "attestation/testing/log_builder.h"
#include "attestation/testing/uefi_builder.h"

namespace attestation {
namespace {

using testing::kGlobalVariableGUID;
using testing::kImageSecurityDatabaseGUID;
using testing::VariableData;

constexpr std::uint32_t kDriverConfig = 0x80000001, kAuthority = 0x800000E0, kAction = 0x80000007,
                        kSeparator = 4, kDriver = 0x80000004;

// The helpers are public because the lambdas in the Rejections table call them through a
// SecurebootTest reference, which protected access from the derived test class would not allow.
class SecurebootTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The order fixes the indexes used throughout: 0 is the platform key, 1 the KEK, 2 the
    // signature database and 3 the shim.
    for (const char* subject : {"/CN=Platform Key", "/CN=KEK", "/CN=Signature Database", "/CN=Shim"}) {
      auto cert = testing::MakeCertificate(subject);
      ASSERT_TRUE(cert) << cert.error().message();
      certs_.push_back(*cert);
    }
  }
  static const base::Bytes& cert(int i) { return certs_[i]; }

  // Appends an event whose SHA-256 digest is that of its data.
  SecurebootTest& Add(std::uint32_t pcr, std::uint32_t type, base::ByteView data) {
    return AddDigest(pcr, type, data, Digest(Hash::kSHA256, {data}).value());
  }
  SecurebootTest& AddDigest(std::uint32_t pcr, std::uint32_t type, base::ByteView data, base::Bytes digest) {
    // The sequence is the position plus one, so the first event is the "event 1" of the messages.
    // The bank is set to SHA-256 even when a test passes a digest of another length, so such a
    // digest is reported as a mismatch.
    events_.push_back(Event{static_cast<int>(events_.size()) + 1, pcr, EventType{type},
                            base::Bytes(data.begin(), data.end()), std::move(digest), Hash::kSHA256});
    return *this;
  }
  SecurebootTest& Variable(std::u16string_view name, base::ByteView data) {
    const auto& guid = (name == u"db" || name == u"dbx") ? kImageSecurityDatabaseGUID : kGlobalVariableGUID;
    return Add(7, kDriverConfig, VariableData(guid, name, data));
  }
  SecurebootTest& X509Variable(std::u16string_view name, int cert_index) {
    return Variable(name, testing::SignatureList(internal::kCertX509GUID, {cert(cert_index)}));
  }
  SecurebootTest& Separator(std::uint32_t pcr) { return Add(pcr, kSeparator, base::Bytes(4, 0)); }
  SecurebootTest& Authority(int cert_index) {
    // These 16 bytes take the place of the owner GUID before the certificate, which makes this the
    // ordinary form and not the bare certificate tested further down.
    base::Bytes sig(16, 0x11);
    testing::PutBytes(sig, cert(cert_index));
    return Add(7, kAuthority, VariableData(kImageSecurityDatabaseGUID, u"db", sig));
  }
  // The variables of an enabled Secure Boot, up to (not including) the separator.
  SecurebootTest& EnabledVariables(std::uint8_t secure_boot = 1) {
    Variable(u"SecureBoot", base::Bytes{secure_boot});
    X509Variable(u"PK", 0).X509Variable(u"KEK", 1).X509Variable(u"db", 2);
    return Variable(u"dbx", testing::SignatureList(internal::kCertSHA256GUID, {base::Bytes(32, 0xDB)}));
  }
  base::Result<SecurebootState> Parse() { return ParseSecurebootState(events_); }
  std::string Error() {
    auto s = Parse();
    return s ? "" : s.error().message();
  }

  std::vector<Event> events_;

 private:
  // Static, because SetUpTestSuite fills it before a fixture object exists and the tests share the
  // result.
  static inline std::vector<base::Bytes> certs_;
};

TEST_F(SecurebootTest, EmptyLog) {
  auto s = Parse();
  ASSERT_TRUE(s);
  // Without a SecureBoot variable Enabled keeps its default, so the final requirements do not
  // apply and an empty list is a success.
  EXPECT_FALSE(s->Enabled);
  EXPECT_TRUE(s->PlatformKeys.empty() && s->PermittedHashes.empty() && s->DriverLoadSourceHints.empty());
}

TEST_F(SecurebootTest, EnabledSecureBoot) {
  // The shim's authority comes before the separator and the database certificate's after it, so
  // each must land in its own list.
  EnabledVariables().Authority(3).Separator(7).Authority(2);
  // The same event type in PCR 7 would be an error, so this also shows that the index is tested
  // before the type.
  Add(4, 0x80000003, base::Bytes(3, 0));  // other PCRs are ignored
  auto s = Parse();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->Enabled);
  ASSERT_EQ(s->PlatformKeys.size(), 1u);
  EXPECT_EQ(s->PlatformKeys[0].Subject(), "CN=Platform Key");
  ASSERT_EQ(s->PermittedKeys.size(), 1u);
  EXPECT_EQ(s->PermittedKeys[0].Der(), cert(2));  // the exact bytes of the log
  EXPECT_EQ(s->ExchangeKeys.size(), 1u);
  EXPECT_EQ(s->ForbiddenHashes, std::vector<base::Bytes>{base::Bytes(32, 0xDB)});
  ASSERT_EQ(s->PreSeparatorAuthority.size(), 1u);
  EXPECT_EQ(s->PreSeparatorAuthority[0].Subject(), "CN=Shim");
  ASSERT_EQ(s->PostSeparatorAuthority.size(), 1u);
  EXPECT_EQ(s->PostSeparatorAuthority[0].Subject(), "CN=Signature Database");
  EXPECT_FALSE(s->DMAProtectionDisabled);
}

TEST_F(SecurebootTest, DisabledSkipsTheFinalChecks) {
  // There is no authority event, which would be an error if Secure Boot were on. The keys that
  // were read are still returned.
  EnabledVariables(0).Separator(7);
  auto s = Parse();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(s->Enabled);
  EXPECT_EQ(s->PermittedKeys.size(), 1u);
}

TEST_F(SecurebootTest, DMAProtectionDisabled) {
  Add(7, kAction, base::AsBytes("DMA Protection Disabled"));
  auto s = Parse();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->DMAProtectionDisabled);
}

TEST_F(SecurebootTest, BareCertificateAuthorityDigestOmitsTheLastByte) {
  EnabledVariables().Separator(7);
  base::Bytes data = VariableData(kImageSecurityDatabaseGUID, u"db", cert(2));
  // The digest is taken before the extra zero byte is appended, so the logged data is one byte
  // longer than what was hashed.
  const base::Bytes digest = Digest(Hash::kSHA256, {data}).value();
  data.push_back(0);
  AddDigest(7, kAuthority, data, digest);
  auto s = Parse();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->PostSeparatorAuthority.size(), 1u);

  // With its owner GUID the certificate gets no such allowance.
  events_.pop_back();
  base::Bytes sig(16, 0);
  testing::PutBytes(sig, cert(2));
  data = VariableData(kImageSecurityDatabaseGUID, u"db", sig);
  const base::Bytes owned_digest = Digest(Hash::kSHA256, {data}).value();
  data.push_back(0);
  // The replacement takes number 7 again: five variables, the separator, then this event. Its data
  // is also one byte too long, but the owner GUID is present, so the shorter comparison is not
  // tried.
  AddDigest(7, kAuthority, data, owned_digest);
  EXPECT_EQ(Error(), "invalid digest for authority on event 7: digest (len 32) does not match");
}

TEST_F(SecurebootTest, DriverLoadSourceHints) {
  // The arguments are type, subtype and payload. A 1/1 node followed by a 4/8 node is the pattern
  // for an option ROM; the two paths below have the nodes reversed or lack them.
  base::Bytes rom = testing::DevicePathNode(1, 1, base::Bytes{0, 2});
  testing::PutBytes(rom, testing::DevicePathNode(4, 8, base::Bytes(16, 0)));
  base::Bytes rom_first = testing::DevicePathNode(4, 8, base::Bytes(16, 0));  // offset range before PCI
  testing::PutBytes(rom_first, testing::DevicePathNode(1, 1, base::Bytes{0, 2}));
  const base::Bytes disk = testing::DevicePathNode(4, 1, base::Bytes(20, 0));
  Add(2, kDriver, testing::ImageLoad(rom)).Add(2, kDriver, testing::ImageLoad(disk));
  Add(2, kDriver, testing::ImageLoad(rom_first));
  Add(2, 0x80000008, base::Bytes(3, 0));  // a known type: ignored
  AddDigest(2, kAction, base::AsBytes("UEFI Debug Mode"), {});  // only PCR 7 actions count
  // The last driver has a matching path but follows the separator, so it adds no fourth hint.
  Separator(2).Add(2, kDriver, testing::ImageLoad(rom));
  auto s = Parse();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->DriverLoadSourceHints, (std::vector<DriverLoadSource>{DriverLoadSource::kPCIOptionROM,
                                                                     DriverLoadSource::kUnknown,
                                                                     DriverLoadSource::kUnknown}));
}

TEST_F(SecurebootTest, Rejections) {
  struct Case {
    std::string name;
    std::function<void(SecurebootTest&)> build;
    std::string want;
  };
  // Event numbers in the messages follow from the builders: after the five variables a second "db"
  // is event 6, or event 7 with a separator between. The latter breaks two rules at once, and the
  // expected text shows that the duplicate check comes first.
  const Case cases[] = {
      {"no authority", [](SecurebootTest& t) { t.EnabledVariables().Separator(7); },
       "secure boot was enabled but no key was used"},
      {"no platform key",
       [](SecurebootTest& t) {
         // The final checks run in the order authority, platform keys, exchange keys, permitted
         // entries. This case and the next two therefore log an authority and leave out one
         // variable each, so that the check under test is the one that answers.
         t.Variable(u"SecureBoot", base::Bytes{1}).X509Variable(u"KEK", 1).X509Variable(u"db", 2).Separator(7).Authority(2);
       },
       "secure boot was enabled but no platform keys were known"},
      {"no kek",
       [](SecurebootTest& t) {
         t.Variable(u"SecureBoot", base::Bytes{1}).X509Variable(u"PK", 0).X509Variable(u"db", 2).Separator(7).Authority(2);
       },
       "secure boot was enabled but no key exchange keys were known"},
      {"no db",
       [](SecurebootTest& t) {
         t.Variable(u"SecureBoot", base::Bytes{1}).X509Variable(u"PK", 0).X509Variable(u"KEK", 1).Separator(7).Authority(2);
       },
       "secure boot was enabled but no keys or hashes were permitted"},
      {"two-byte SecureBoot", [](SecurebootTest& t) { t.Variable(u"SecureBoot", base::Bytes{1, 0}); },
       "event 1: SecureBoot data len is 2, expected 1"},
      {"second db", [](SecurebootTest& t) { t.EnabledVariables().X509Variable(u"db", 2); },
       "duplicate EFI variable \"db\" at event 6"},
      {"db after separator", [](SecurebootTest& t) { t.Separator(7).X509Variable(u"db", 2); },
       "event 2: variable \"db\" specified after separator"},
      {"repeated db after separator", [](SecurebootTest& t) { t.EnabledVariables().Separator(7).X509Variable(u"db", 2); },
       "duplicate EFI variable \"db\" at event 7"},
      {"variable digest",
       [](SecurebootTest& t) {
         // The digest has the right length but the wrong value, so the comparison itself must
         // fail.
         t.AddDigest(7, kDriverConfig, VariableData(kGlobalVariableGUID, u"SecureBoot", base::Bytes{1}), base::Bytes(32, 0));
       },
       "invalid digest for variable \"SecureBoot\" on event 1: digest (len 32) does not match"},
      {"bad variable", [](SecurebootTest& t) { t.Add(7, kDriverConfig, base::Bytes(10, 0)); },
       "failed parsing EFI variable at event 1: unexpected EOF"},
      {"bad db", [](SecurebootTest& t) { t.Variable(u"db", testing::SignatureList(internal::kCertX509GUID, {base::Bytes(40, 0)})); },
       ""},  // filled below: the X.509 parser's own text
      {"debug mode",
       [](SecurebootTest& t) { t.EnabledVariables().Separator(7).Authority(2).AddDigest(7, kAction, base::AsBytes("UEFI Debug Mode"), {}); },
       "a UEFI debugger was present during boot"},
      {"unexpected action", [](SecurebootTest& t) { t.Add(7, kAction, base::AsBytes("Calling EFI Application")); },
       "event 1: unexpected EFI action event"},
      {"dma digest",
       [](SecurebootTest& t) { t.AddDigest(7, kAction, base::AsBytes("DMA Protection Disabled"), base::Bytes(20, 0)); },
       "invalid digest for EFI Action 'DMA Protection Disabled' on event 1: digest (len 20) does not match"},
      {"application in pcr7", [](SecurebootTest& t) { t.Add(7, 0x80000003, base::Bytes(40, 0)); },
       "unexpected event type in PCR7: EFI Boot Services Application"},
      {"unknown type in pcr2", [](SecurebootTest& t) { t.Add(2, 0x8000000B, base::Bytes(4, 0)); },
       "unrecognised event type: unknown event type 0x8000000b"},
      {"separator data", [](SecurebootTest& t) { t.Add(7, kSeparator, base::Bytes(4, 255)); },
       "invalid separator data at event 1: [255 255 255 255]"},
      {"separator digest", [](SecurebootTest& t) { t.AddDigest(2, kSeparator, base::Bytes(4, 0), base::Bytes(32, 1)); },
       "invalid separator digest at event 1: digest (len 32) does not match"},
      {"duplicate separator", [](SecurebootTest& t) { t.Separator(2).Separator(2); }, "duplicate separator at event 2"},
      {"bad authority variable", [](SecurebootTest& t) { t.Add(7, kAuthority, base::Bytes(5, 0)); },
       "failed parsing UEFI variable data: unexpected EOF"},
      {"bad authority",
       [](SecurebootTest& t) { t.Add(7, kAuthority, VariableData(kImageSecurityDatabaseGUID, u"db", base::Bytes(8, 0))); },
       "failed parsing EFI variable authority at event 1: invalid signature: buffer smaller than header (8 < 16)"},
      {"bad driver", [](SecurebootTest& t) { t.Add(2, kDriver, base::Bytes(8, 0)); },
       "failed parsing EFI image load at boot services driver event 1: unexpected EOF"},
      {"bad driver path", [](SecurebootTest& t) { t.Add(2, kDriver, testing::ImageLoad(base::Bytes{1, 1, 2, 0})); },
       "failed to parse device path for driver load event 1: device path data too short: 2 < 4"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture. Without this, events would carry over from case to case and
    // shift the numbers in the messages.
    events_.clear();
    c.build(*this);
    const std::string got = Error();
    // An empty `want` does not mean success: it asks for this prefix, since the rest is the
    // certificate parser's own wording. Searching backwards from position 0 can match only at the
    // start, so an empty `got` fails as well.
    if (c.want.empty()) {
      EXPECT_EQ(got.rfind("event 1: failed parsing signature database: x509: ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace attestation
