// Windows has no installed locality data: the data folder's Linux default, which there names a
// folder at the root of the current drive that any local user may fill, is not read.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "host/machinelocality/client.h"

namespace host::machinelocality {
namespace {

TEST(MachineLocalityClientWindowsTest, TheDefaultDataFolderIsNotRead) {
  std::mutex mu;
  std::vector<std::string> reads;
  auto c = New({WithClock(std::make_shared<base::FakeClock>()), WithReadFile([&](const std::string& path) {
                  std::lock_guard lock(mu);
                  reads.push_back(path);
                  return base::Result<std::string>(std::string());
                })});
  ASSERT_TRUE(c);
  EXPECT_FALSE((*c)->Lookup("abc12", host::locality::CLUSTER));
  std::lock_guard lock(mu);
  EXPECT_TRUE(reads.empty()) << reads.front();
}

}  // namespace
}  // namespace host::machinelocality
