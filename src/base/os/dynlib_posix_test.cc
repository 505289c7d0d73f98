/*
 * Runs DynamicLibrary against the real loader with the C math library: opens it by name, calls a
 * function found in it, and checks that failures name what was asked for. The last test takes the
 * library's path from the loader and opens it again through OpenFile.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "base/os/dynlib.h"

namespace base::os {
namespace {

TEST(DynlibPosixTest, OpensALibraryAndCallsItsFunction) {
  const Result<DynamicLibrary> libm = DynamicLibrary::Open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().message();
  const Result<void*> cos = libm->Find("cos");
  ASSERT_TRUE(cos) << cos.error().message();
  // cos(0) is exactly 1, so the comparison needs no tolerance.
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

TEST(DynlibPosixTest, OpensALibraryByItsPathAndNotByASearch) {
  const Result<DynamicLibrary> libm = DynamicLibrary::Open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().message();
  const Result<void*> cos = libm->Find("cos");
  ASSERT_TRUE(cos) << cos.error().message();
  Dl_info info{};
  // dladdr tells which file the address was loaded from, so the test needs no fixed library path.
  ASSERT_NE(::dladdr(*cos, &info), 0);
  const Result<DynamicLibrary> by_path = DynamicLibrary::OpenFile(info.dli_fname);
  ASSERT_TRUE(by_path) << by_path.error().message();
  const Result<void*> again = by_path->Find("cos");
  ASSERT_TRUE(again) << again.error().message();
  // The loader maps a file once per process, so both handles lead to the same address.
  EXPECT_EQ(*again, *cos);
  // A bare name is a file of the working folder, which holds no such library.
  const Result<DynamicLibrary> bare = DynamicLibrary::OpenFile("libm.so.6");
  ASSERT_FALSE(bare);
  // The message holds the absolute path that OpenFile built from the bare name.
  EXPECT_NE(bare.error().message().find((std::filesystem::current_path() / "libm.so.6").string()), std::string::npos)
      << bare.error().message();
}

}  // namespace
}  // namespace base::os
