/*
 * Runs the replacement against a fake operating system, first with a host name set and then with a
 * lookup that fails.
 */
#include "host/hostname/hostname.h"

#include <gtest/gtest.h>

#include "host/os/testing/fake_system.h"

namespace host::hostname {
namespace {

TEST(HostnameTest, SubstituteLocalhost) {
  os::testing::FakeSystem fake;
  fake.hostname = std::string("abc12");
  os::testing::ScopedSystem use(fake);
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"localhost:8080", "abc12"},  // the port is not kept
      {"localhost", "abc12"},
      {"localhostname.example", "abc12"},
      {"mylocalhost", "mylocalhost"},
      {"LOCALHOST", "LOCALHOST"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SubstituteLocalhost(c.name), c.want) << c.name;

  // Changing the fake midway works because Hostname keeps no cached value; the failed lookup then
  // returns the input whole, port included.
  fake.hostname = base::Fail(base::MakeSystemError(EFAULT));
  EXPECT_EQ(SubstituteLocalhost("localhost:8080"), "localhost:8080");
}

}  // namespace
}  // namespace host::hostname
