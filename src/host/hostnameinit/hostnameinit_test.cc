/*
 * Checks the name lookups against a fake system and the strip helpers against tables of names. An
 * identity file is made by running protoc on a text form, written to a temporary directory and
 * entered in the fake under the fixed path. Lookup tests then install the fake with ScopedSystem.
 * The cache under test belongs to the whole process, so the fixture empties it around each of its
 * tests.
 */
#include "host/hostnameinit/hostnameinit.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/testing/scoped_env.h"
#include "host/os/testing/fake_system.h"

namespace host::hostnameinit {
namespace {

// A machine-identity file encoded by protoc from its text form.
std::string EncodeMachineIdentity(const std::string& text) {
  // With --encode, protoc reads the text form from standard input and writes the binary message to
  // standard output.
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
       "--encode=security_prodid.HalvaneMachineIdentityProto", "security/proto/machine_identity.proto"},
      {}, {}, text);
  // A failed run is reported with protoc's own error text but does not stop the test, which goes
  // on with whatever output there was.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Holds the fake system's state; a test has to install fake_ itself, after or before filling it,
// for the lookups to see it.
class HostnameInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.hostname = std::string("sysname");
    ResetCache();
  }
  void TearDown() override { ResetCache(); }

  // Makes the machine-identity file hold `bytes`.
  void WriteIdentityFile(const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a lookup can read it.
    std::ofstream(dir_.Path("identity.pb"), std::ios::binary) << bytes;
    fake_.files[std::string(kMachineIdentityPath)] = dir_.Path("identity.pb");
  }

  base::testutil::TempDir dir_{"hostnameinit_test"};
  os::testing::FakeSystem fake_;
  // Shields the tests from a value in the environment they are run in, which could make
  // SystemHostname return an empty name.
  cloud::testing::ScopedEnv uts_{"OSTREL_UTS_NS_ENABLED", std::nullopt};
};

TEST_F(HostnameInitTest, MachineIdentityNameComesFirstAndIsCached) {
  WriteIdentityFile(EncodeMachineIdentity("fqdn: \"abc12.zone.example\""));
  os::testing::ScopedSystem use(fake_);
  EXPECT_EQ(HVKTHostname().value_or("?"), "abc12.zone.example");
  EXPECT_EQ(Hostname(), "abc12.zone.example");
  // With the file gone, the same answer can only come from the cache; after ResetCache the lookup
  // has to fall back.
  fake_.files.clear();
  EXPECT_EQ(Hostname(), "abc12.zone.example");
  ResetCache();
  EXPECT_EQ(Hostname(), "sysname");
  EXPECT_EQ(fake_.HostnameCalls(), 1);
}

TEST_F(HostnameInitTest, FileWithoutNameFallsBackAndIsReadAgain) {
  WriteIdentityFile(EncodeMachineIdentity(""));
  os::testing::ScopedSystem use(fake_);
  const auto name = HVKTHostname();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "");
  EXPECT_EQ(Hostname(), "sysname");
  // An empty result is not cached: the name written later is found.
  WriteIdentityFile(EncodeMachineIdentity("fqdn: \"later.example\""));
  // The system name is cached by now, yet the file's name wins because Hostname tries the file
  // first.
  EXPECT_EQ(Hostname(), "later.example");
}

TEST_F(HostnameInitTest, UndecodableFileGivesTheDecodeError) {
  const std::string valid = EncodeMachineIdentity("fqdn: \"abc12.zone.example\"");
  // The field's length still says 18 bytes while 14 remain, so the parser runs out of input.
  WriteIdentityFile(valid.substr(0, valid.size() - 4));  // the name's bytes cut short
  os::testing::ScopedSystem use(fake_);
  const auto name = HVKTHostname();
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            "decoding " + std::string(kMachineIdentityPath) + ": proto: cannot parse invalid wire-format data");
  EXPECT_EQ(Hostname(), "sysname");
}

TEST_F(HostnameInitTest, SystemNameInAUTSNamespaceOrUnreadable) {
  os::testing::ScopedSystem use(fake_);  // no machine-identity file
  {
    cloud::testing::ScopedEnv uts("OSTREL_UTS_NS_ENABLED", "true");
    EXPECT_EQ(Hostname(), "");
    // The variable is tested before the system is asked, hence no call at all.
    EXPECT_EQ(fake_.HostnameCalls(), 0);
  }
  {
    cloud::testing::ScopedEnv uts("OSTREL_UTS_NS_ENABLED", "TRUE");
    fake_.hostname = base::Fail(base::MakeSystemError(EFAULT));
    EXPECT_EQ(SystemHostname(), "");
    fake_.hostname = std::string("sysname");
    EXPECT_EQ(SystemHostname(), "sysname");  // the failure was not cached
    EXPECT_EQ(SystemHostname(), "sysname");
    // One failed call and one successful call; the third lookup came from the cache.
    EXPECT_EQ(fake_.HostnameCalls(), 2);
  }
}

TEST_F(HostnameInitTest, ResetCacheIsAStartUpFunction) {
  // Registrations from elsewhere in the process may already be counted, so the test compares with
  // the count before Init.
  const std::size_t before = halvane::registry::RegisteredInitCount();
  Init();
  EXPECT_EQ(halvane::registry::RegisteredInitCount(), before + 1);
}

TEST(HostnameStripTest, StripDomainAndPort) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"host1.example:80", "host1"},
      {"host 1", "host"},
      {".example", ""},
      {"host:80", "host"},
      {"host", "host"},
      {"", ""},
      {"host\t1", "host"},
      {"ho\xc2\xa0st", "ho"},            // U+00A0
      {"ho\xe3\x80\x80st", "ho"},        // U+3000
      {"ho\xe2\x80\x8bst", "ho\xe2\x80\x8bst"},  // U+200B is not white space
      {"h\xff\xc2.x", "h\xff\xc2"},      // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(StripDomainAndPort(c.name), c.want) << c.name;
}

TEST(HostnameStripTest, StripIPVersionSuffix) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"abcd12-v6.zone:80", "abcd12.zone:80"},  // a production name
      {"Web-V4.example", "web.example"},
      {"web-v4:8080", "web:8080"},
      {"ab", "ab"},
      {"-v6", ""},
      {"web-v5.example", "web-v5.example"},
      {"web.x-v4", "web.x-v4"},
  };
  // "-v6" is the shortest name that can lose a marker: its end is at 3, so the marker starts at 0
  // and nothing remains. In "web.x-v4" the first "." ends the search, so the later marker stays.
  for (const auto& c : cases) EXPECT_EQ(StripIPVersionSuffix(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace host::hostnameinit
