/*
 * Runs the connection check without a hook, with one that admits only loopback addresses and after
 * its removal, then checks in death tests that a second Init and a fatal report end the process
 * with their messages.
 */
#include "base/securityhook/securityhook.h"

#include <gtest/gtest.h>

#include "base/logdebug/logdebug.h"

namespace base {
namespace {

TEST(SecurityHookTest, AllowsWithoutAnInnerHookAndAsksOne) {
  EXPECT_TRUE(securityhook::CheckNetConnection("tcp", "127.0.0.1:8081").ok());
  EXPECT_TRUE(securityhook::CheckFileOperation(1, "/bin/true", 0, {}).ok());
  securityhook::SetDialHook([](std::string_view, std::string_view address) {
    return address.starts_with("127.") ? Error() : Error("dial refused");
  });
  EXPECT_TRUE(securityhook::CheckNetConnection("tcp", "127.0.0.1:8081").ok());
  EXPECT_EQ(securityhook::CheckNetConnection("tcp", "10.0.0.1:80").message(), "dial refused");
  // The hook is process-wide, so leaving it in place would affect later tests.
  securityhook::SetDialHook(nullptr);
  EXPECT_TRUE(securityhook::CheckNetConnection("tcp", "10.0.0.1:80").ok());
}

TEST(SecurityHookDeathTest, SecondInstallAborts) {
  // Only the child process makes these calls, so the parent stays uninstalled.
  EXPECT_DEATH(
      {
        securityhook::Init();
        securityhook::Init();
      },
      "SetDialHook called more than once");
}

TEST(LogDebugDeathTest, DefaultHookAbortsWithTheReport) {
  EXPECT_DEATH(logdebug::Fatal("encoded size 12 differs from computed 10"),
               "encoded size 12 differs from computed 10");
}

}  // namespace
}  // namespace base
