// Windows has no installed ranges file: one at the Linux path, which there names a folder at the
// root of the current drive that any local user may fill, is not read; the built-in ranges
// stand in, as for a missing file.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testutil/temp_dir.h"
#include "host/iptools/iptools.h"
#include "host/locality/halvaneip/halvaneip.h"
#include "host/os/testing/fake_system.h"

namespace host::locality::halvaneip {
namespace {

TEST(HalvaneipWindowsTest, ARangesFileAtTheLinuxPathIsNotRead) {
  base::testutil::TempDir dir("halvaneip_windows_test");
  Ranges planted;
  auto* range = planted.add_ranges();
  range->set_cidr("192.0.2.0/24");
  range->set_region(REGION_PRODUCTION);
  std::ofstream(dir.Path("installed.pb"), std::ios::binary) << planted.SerializeAsString();
  host::os::testing::FakeSystem system;
  system.files[std::string(kDefaultPath)] = dir.Path("installed.pb");
  host::os::testing::ScopedSystem use(system);
  const Queryable q = NewQueryable(base::Background(), std::string(kDefaultPath));
  const auto planted_ip = iptools::ParseIP("192.0.2.1");
  const auto loopback = iptools::ParseIP("127.0.0.1");
  ASSERT_TRUE(planted_ip.has_value() && loopback.has_value());
  EXPECT_EQ(q.QueryIP(base::Background(), *planted_ip), REGION_UNKNOWN);
  EXPECT_EQ(q.QueryIP(base::Background(), *loopback), REGION_LOOPBACK);
  (void)q.Close();
}

}  // namespace
}  // namespace host::locality::halvaneip
