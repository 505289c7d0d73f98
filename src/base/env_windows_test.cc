// The C run-time's own copies of the environment, which third-party libraries read through
// getenv and _wgetenv, stay in step with what SetEnv and UnsetEnv change.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "base/env.h"

namespace base {
namespace {

TEST(EnvWindowsTest, TheRuntimesWideCopyFollowsSetEnvAndUnsetEnv) {
  SetEnv("HALVANE_ENV_CRT_TEST", "C:\\Users\\山田 𝄞\\José");
  const wchar_t* wide = ::_wgetenv(L"HALVANE_ENV_CRT_TEST");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"C:\\Users\\\u5c71\u7530 \U0001D11E\\Jos\u00e9");
  // An ASCII value reads the same in the narrow copy.
  SetEnv("HALVANE_ENV_CRT_TEST", "C:\\Users\\plain");
  const char* narrow = ::getenv("HALVANE_ENV_CRT_TEST");
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "C:\\Users\\plain");
  UnsetEnv("HALVANE_ENV_CRT_TEST");
  EXPECT_EQ(::_wgetenv(L"HALVANE_ENV_CRT_TEST"), nullptr);
  EXPECT_EQ(::getenv("HALVANE_ENV_CRT_TEST"), nullptr);
}

}  // namespace
}  // namespace base
