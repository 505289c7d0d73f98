/*
 * Checks the lookup of security versions, the choice of a protocol by name and version, and the
 * AuthInfo that stands in when there is no authentication. The tables under test are global, so
 * the fixture copies them, plants a "test" protocol before each test and puts the copy back
 * afterwards; a test may therefore edit entries in place. Log output is captured next to the
 * returned errors, since most refusals are expected to show up in both.
 */
#include "rpc/conn/security.h"

#include <gtest/gtest.h>

#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "rpc/core/errors.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/test_auth.h"

namespace rpc {
namespace {

// Reads and writes succeed at once and leave the message untouched, so a handshake run against
// this stub cannot block. The address is the value that comes back in an expected log line.
class StubAuthIO final : public AuthIO {
 public:
  std::string Addr() const override { return "10.1.2.3"; }
  bool AdvertisePSP() const override { return false; }
  bool AdvertiseUdsPassthrough() const override { return false; }
  base::Error ReadAuth(RPC_AuthMessage&) override { return {}; }
  base::Error WriteAuth(const RPC_AuthMessage&) override { return {}; }
  const google::protobuf::Message* SecureWrapperCryptoOptions() const override { return nullptr; }
  const google::protobuf::Message* ServerAuthorizationPolicy() const override { return nullptr; }
  std::string SecurityInfo() const override { return {}; }
  std::string Target() const override { return "target"; }
};

bool HasLine(const base::testutil::LogCapture& logs, std::string_view text) {
  for (const auto& l : logs.lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    // This is a reference into the global tables, so the copy on the next line has to be taken
    // before the first edit; later, TearDown would restore the test entries as well.
    SecurityTables& t = internal::securityTablesForTest();
    saved_ = t;
    // Both arguments are captured by value because the closures stay in the table after this
    // helper has returned.
    auto funcs = [](bool enabled, std::string info) {
      return SecurityFuncs{[](AuthIO&) -> base::Result<std::shared_ptr<AuthInfo>> {
                             return std::make_shared<testing::TestAuth>();
                           },
                           [info] { return info; }, [enabled] { return enabled; }};
    };
    // The order is deliberately not numeric, and version 4 gets no registry entry below, so the
    // tests can tell table order from sorted order and a listed version from a usable one.
    t.versions["test"] = {3, 1, 2, 4};
    t.registry[{"test", 1}] = funcs(true, "test-v1");
    t.registry[{"test", 2}] = funcs(false, "test-v2");
    t.registry[{"test", 3}] = funcs(true, "");
    t.registry[{"test", 5}] = funcs(true, "test-v5");  // registered but never advertised
    t.aliases["test"] = "tst";
  }
  void TearDown() override { internal::securityTablesForTest() = saved_; }

  SecurityTables saved_;
};

TEST_F(SecurityTest, VersionsAndInfoFollowTheTables) {
  // Of {3, 1, 2, 4}, version 2 is disabled and 4 is unregistered, which leaves 3 and 1 in table
  // order.
  EXPECT_EQ(availableSecurityVersions("test"), (std::vector<std::uint32_t>{3, 1}));
  // Version 3 is available too, but its empty info adds neither text nor a comma.
  EXPECT_EQ(securityInfo("test"), "test-v1");
  // Flipping the entry in place must show in the very next call, so the answer may not be
  // remembered from the calls above.
  internal::securityTablesForTest().registry[{"test", 2}].Enabled = [] { return true; };
  EXPECT_EQ(availableSecurityVersions("test"), (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_EQ(securityInfo("test"), "test-v1,test-v2");
  EXPECT_TRUE(availableSecurityVersions("absent").empty());
  EXPECT_EQ(securityInfo("absent"), "");
}

TEST_F(SecurityTest, InitSecurityFallsBackToNoSecurity) {
  StubAuthIO io;
  auto ok = initSecurity("test", 1, io);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Protocol(), "test");

  struct Case {
    const char* protocol;
    std::uint32_t version;
  };
  // The cases are an unknown name, a registered but disabled version, and a version with no entry;
  // a caller gets the same error for all three.
  for (const Case& c : {Case{"absent", 1}, Case{"test", 2}, Case{"test", 9}}) {
    SCOPED_TRACE(c.protocol + std::to_string(c.version));
    // A fresh capture for each round keeps the line count below from including earlier cases.
    base::testutil::LogCapture logs;
    auto res = initSecurity(c.protocol, c.version, io);
    ASSERT_FALSE(res.has_value());
    auto [st, isStatus] = base::status::FromError(res.error());
    EXPECT_TRUE(st.SameRecord(ErrSecurityWithoutAuthentication()));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(HasLine(logs, "connection to 10.1.2.3: " + ErrSecurityWithoutAuthentication().message()));
    EXPECT_EQ(logs.lines()[0][0], 'E');
  }
}

TEST_F(SecurityTest, NoAuthAllowsCallsAndRefusesProtection) {
  // The error and the target given here are what the refusals below must hand back and name in
  // their log lines.
  auto na = newNoAuth(ErrDialWithoutAuthentication().Err(), "10.1.2.3:80");
  StubAuthIO io;
  EXPECT_TRUE(na->CheckCall(nullptr, "/S.M", CallDesc{}, false).has_value());
  EXPECT_TRUE(na->CheckCall(nullptr, "/S.M", CallDesc{}, false)->SecurityTags.empty());
  // A base::Error tests true when it holds a failure, so these two lines expect both handshakes to
  // succeed.
  EXPECT_FALSE(na->ClientHandshake(io));
  EXPECT_FALSE(na->ServerHandshake(io));
  EXPECT_EQ(na->Protocol(), "");
  EXPECT_EQ(na->SessionID(), 0u);
  EXPECT_EQ(na->SignatureLen(), 0);
  EXPECT_FALSE(na->UpgradeSecurityLevelToPrivacy(true));
  EXPECT_EQ(na->MutableRemotePeer(), nullptr);

  const base::Bytes b{1, 2};
  struct Case {
    const char* name;
    std::function<base::Error()> call;
    const char* logged;  // "" when the refusal logs nothing
  };
  // Each lambda reduces a differently typed result to its error, so one loop can check them all.
  // The logged text stops where the error message begins, and the loop appends that message before
  // matching.
  const Case cases[] = {
      {"Sign", [&] { return na->Sign(b).error(); }, "cannot sign packet for 10.1.2.3:80: "},
      {"Verify", [&] { return na->Verify(b, b); }, "cannot verify packet sent by 10.1.2.3:80: "},
      {"Encrypt", [&] { return na->Encrypt(b).error(); }, "cannot encrypt packet for 10.1.2.3:80: "},
      {"Decrypt", [&] { return na->Decrypt(b).error(); }, "cannot decrypt packet sent by 10.1.2.3:80: "},
      {"DelegationToken", [&] { return na->DelegationToken({}).error(); }, ""},
      {"VerifyDelegationToken", [&] { return na->VerifyDelegationToken(b).error(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testutil::LogCapture logs;
    auto [st, isStatus] = base::status::FromError(c.call());
    EXPECT_TRUE(st.SameRecord(ErrDialWithoutAuthentication()));
    if (*c.logged == '\0') {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_TRUE(HasLine(logs, std::string(c.logged) + ErrDialWithoutAuthentication().Err().message()));
    }
  }
  base::testutil::LogCapture logs;
  // This call is kept out of the table because it answers with a message of its own instead of the
  // error given to newNoAuth.
  auto dw = na->DecryptWithPeer(b, 0, nullptr);
  ASSERT_FALSE(dw.has_value());
  EXPECT_EQ(dw.error().message(), "DecryptWithPeer is not implemented");
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace rpc
