/*
 * Checks DynamicLibrary against kernel32.dll, which each Windows process has: a found function
 * must be callable, and a missing symbol or library must give an error that names it.
 */
#include <gtest/gtest.h>
#include <process.h>

#include "base/os/dynlib.h"

namespace base::os {
namespace {

TEST(DynlibWindowsTest, OpensALibraryAndCallsItsFunction) {
  const Result<DynamicLibrary> kernel32 = DynamicLibrary::Open("kernel32.dll");
  ASSERT_TRUE(kernel32) << kernel32.error().message();
  const Result<void*> pid = kernel32->Find("GetCurrentProcessId");
  ASSERT_TRUE(pid) << pid.error().message();
  // The C run-time reports the same process id, so a match shows that the address is the right
  // function.
  EXPECT_EQ(static_cast<int>(reinterpret_cast<unsigned long (*)()>(*pid)()), ::_getpid());
  const Result<void*> none = kernel32->Find("NoSuchFunction");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("NoSuchFunction"), std::string::npos) << none.error().message();
}

TEST(DynlibWindowsTest, AMissingLibraryIsTheLoadersError) {
  const Result<DynamicLibrary> none = DynamicLibrary::Open("no-such-library.dll");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no-such-library.dll"), std::string::npos) << none.error().message();
}

}  // namespace
}  // namespace base::os
