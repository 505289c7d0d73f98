/*
 * Checks that, where Tbs.dll cannot be loaded, looking up an entry point fails with an error that
 * names the library, and that a second lookup repeats the same message.
 */
#include <gtest/gtest.h>

#include "tpm/tpmutil/tbs/tbs.h"

namespace tpm::tpmutil::tbs {
namespace {

TEST(TbsPosixTest, WithoutTheLibraryEveryEntryPointGivesTheLoadersError) {
  for (const EntryPoint& entry : {kGetDeviceInfo, kContextCreate, kContextClose, kSubmitCommand, kGetTCGLog}) {
    const base::Result<void*> first = entry.Find();
    ASSERT_FALSE(first) << entry.name();
    EXPECT_NE(first.error().message().find("Tbs.dll"), std::string::npos) << first.error().message();
    const base::Result<void*> again = entry.Find();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), first.error().message());
  }
}

}  // namespace
}  // namespace tpm::tpmutil::tbs
