// Windows has no outpost marker: one at the Linux path, which there names a folder at the root of
// the current drive that any local user may fill, does not make outpost addresses internal.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testutil/temp_dir.h"
#include "host/iptools/iptools.h"
#include "host/netutil/halvaneip/halvaneip.h"
#include "host/os/testing/fake_system.h"

namespace host::netutil::halvaneip {
namespace {

TEST(HalvaneipWindowsTest, AMarkerAtTheLinuxPathIsNotLookedFor) {
  base::testutil::TempDir dir("halvaneip_windows_test");
  std::ofstream(dir.Path("machine")) << "outpost\n";
  host::os::testing::FakeSystem system;
  system.files[std::string(kOutpostMarkerPath)] = dir.Path("machine");
  host::os::testing::ScopedSystem use(system);
  const auto outpost = iptools::ParseIP("203.0.113.200");
  ASSERT_TRUE(outpost.has_value());
  EXPECT_FALSE(IsHalvaneIP(*outpost));
  const auto loopback = iptools::ParseIP("127.0.0.1");
  ASSERT_TRUE(loopback.has_value());
  EXPECT_TRUE(IsHalvaneIP(*loopback));
}

}  // namespace
}  // namespace host::netutil::halvaneip
