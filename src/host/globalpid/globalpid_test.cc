#include "host/globalpid/globalpid.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/log/init.h"
#include "base/registry/registry.h"
#include "rpc/observability/util/hash/hash.h"

namespace host::globalpid {
namespace {

TEST(GlobalPidDeathTest, BeforeStartUpIsAUsageError) {
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        halvane::registry::SetInitializedForTest(false);
        Get();
      },
      "globalpid.Get called before halvane.Init");
}

// The id's hash, byte for byte as the record files and the wire format have it.
TEST(GlobalPidTest, TheHashOfTheHostName) {
  EXPECT_EQ(rpc::observability::util::hash::Hash64BytesWithSeed(base::AsBytes(""), 0), 0x089FB68F96649407u);
  EXPECT_EQ(rpc::observability::util::hash::Hash64BytesWithSeed(base::AsBytes("abc"), 0), 0x7FDD80629C57FD61u);
}

TEST(GlobalPidTest, NonZeroAndStableOnceStarted) {
  halvane::registry::RunInitsForTest();
  const std::uint64_t id = Get();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Get(), id);
  halvane::registry::SetInitializedForTest(false);
}

}  // namespace
}  // namespace host::globalpid
