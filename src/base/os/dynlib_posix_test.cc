#include <gtest/gtest.h>

#include "base/os/dynlib.h"

namespace base::os {
namespace {

TEST(DynlibPosixTest, OpensALibraryAndCallsItsFunction) {
  const Result<DynamicLibrary> libm = DynamicLibrary::Open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().message();
  const Result<void*> cos = libm->Find("cos");
  ASSERT_TRUE(cos) << cos.error().message();
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(*cos)(0.0), 1.0);
  const Result<void*> none = libm->Find("no_such_function");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no_such_function"), std::string::npos) << none.error().message();
}

TEST(DynlibPosixTest, AMissingLibraryIsTheLoadersError) {
  const Result<DynamicLibrary> none = DynamicLibrary::Open("libno-such-library.so.9");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("libno-such-library.so.9"), std::string::npos) << none.error().message();
}

}  // namespace
}  // namespace base::os
