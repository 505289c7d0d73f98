// Windows has no machine-identity file: one at the Linux path, which there names a folder at the
// root of the current drive that any local user may fill, is not read.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testutil/temp_dir.h"
#include "cloud/testing/scoped_env.h"
#include "host/hostnameinit/hostnameinit.h"
#include "host/os/testing/fake_system.h"
#include "security/proto/machine_identity.pb.h"

namespace host::hostnameinit {
namespace {

TEST(HostnameInitWindowsTest, AnIdentityFileAtTheLinuxPathIsNotRead) {
  base::testutil::TempDir dir("hostnameinit_windows_test");
  security_prodid::HalvaneMachineIdentityProto identity;
  identity.set_fqdn("planted.zone.example");
  std::ofstream(dir.Path("identity.pb"), std::ios::binary) << identity.SerializeAsString();
  os::testing::FakeSystem fake;
  fake.hostname = std::string("sysname");
  fake.files[std::string(kMachineIdentityPath)] = dir.Path("identity.pb");
  cloud::testing::ScopedEnv uts("OSTREL_UTS_NS_ENABLED", std::nullopt);
  os::testing::ScopedSystem use(fake);
  ResetCache();
  EXPECT_EQ(HVKTHostname().value_or("?"), "");
  EXPECT_EQ(Hostname(), "sysname");
  ResetCache();
}

}  // namespace
}  // namespace host::hostnameinit
