/*
 * Compares the real system's host name and interface addresses with what the uname and ip tools
 * print, and checks the size limit on file reads. The last test nests two FakeSystem scopes and
 * follows which system answers as each one opens and closes.
 */
#include "host/os/os.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/platform/file/file.h"
#include "host/os/testing/fake_system.h"

namespace host::os {
namespace {

TEST(OsTest, RealSystemAgreesWithTheSystemsOwnTools) {
  const base::testutil::ChildRun run = base::testutil::RunChild({"uname", "-n"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const base::Result<std::string> name = Hostname();
  ASSERT_TRUE(name) << name.error().message();
  // uname ends its output with a newline, which the host name lacks.
  EXPECT_EQ(*name + "\n", run.out);

  base::testutil::TempDir dir("os_test");
  std::ofstream(dir.Path("f")) << "contents";
  EXPECT_EQ(ReadFile(dir.Path("f"), 100).value_or(""), "contents");
  // The file holds eight bytes, so a limit of 3 makes the read fail; it does not return a
  // shortened text.
  const auto too_big = ReadFile(dir.Path("f"), 3);
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(base::Is(too_big.error(), cloud::platform::file::kErrFileTooLarge));
}

// The "inet" and "inet6" addresses that `ip -o addr show` lists.
std::set<std::string> AddressesThatIpLists() {
  const base::testutil::ChildRun run = base::testutil::RunChild({"ip", "-o", "addr", "show"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::set<std::string> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    for (std::string word, previous; words >> word; previous = word) {
      if (previous == "inet" || previous == "inet6") out.insert(word);
    }
  }
  return out;
}

TEST(OsTest, InterfaceAddressesAgreeWithIp) {
  const auto addrs = InterfaceAddrs();
  ASSERT_TRUE(addrs) << addrs.error().message();
  // Sets are compared, so neither order nor repeated addresses matter.
  EXPECT_EQ(std::set<std::string>(addrs->begin(), addrs->end()), AddressesThatIpLists());
}

TEST(OsTest, FakeSystemRedirectsReadsAndIsInForceWhileItsScopeLives) {
  base::testutil::TempDir dir("os_fake_test");
  std::ofstream(dir.Path("copy")) << "test copy";
  testing::FakeSystem outer;
  outer.hostname = std::string("outerhost");
  outer.files["/etc/fixed/path"] = dir.Path("copy");
  // Taken before any scope opens, to show at the end that the real system is back.
  const std::string real_name = Hostname().value_or("");
  {
    testing::ScopedSystem use_outer(outer);
    EXPECT_EQ(Hostname().value_or(""), "outerhost");
    EXPECT_EQ(ReadFile("/etc/fixed/path", 100).value_or(""), "test copy");
    // Nothing outside the map is read, not even a file that exists.
    const auto missing = ReadFile(dir.Path("copy"), 100);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(cloud::platform::file::IsNotExist(missing.error())) << missing.error().message();
    {
      testing::FakeSystem inner;
      inner.hostname = base::Fail(base::MakeSystemError(ENAMETOOLONG));
      testing::ScopedSystem use_inner(inner);
      EXPECT_FALSE(Hostname());
      EXPECT_EQ(inner.HostnameCalls(), 1);
    }
    EXPECT_EQ(Hostname().value_or(""), "outerhost");
    // One call before the inner scope and one after it; the call made inside went to `inner`
    // alone.
    EXPECT_EQ(outer.HostnameCalls(), 2);
  }
  EXPECT_EQ(Hostname().value_or(""), real_name);
}

}  // namespace
}  // namespace host::os
