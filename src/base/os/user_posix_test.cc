// The account name against the system's own tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/os/user.h"

namespace base::os {
namespace {

TEST(UserPosixTest, TheOwnersAccountNameAsIdSaysIt) {
  std::string want;
  // id names the effective user and UserName the real one, so the comparison needs a process where
  // both are the same.
  FILE* p = ::popen("id -un", "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) want += buf;
  // The exit status of id shows here, before its output is used.
  ASSERT_EQ(::pclose(p), 0);
  while (!want.empty() && want.back() == '\n') want.pop_back();
  const Result<std::string> user = UserName();
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(*user, want);
}

}  // namespace
}  // namespace base::os
