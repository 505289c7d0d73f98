/*
 * Checks how the opt-outs, the runtime hook, the environment and a launcher decide the companion's
 * address, and which paths count as its own. The fixture gives each of its tests a started
 * process, no stored answer and a known socket path. Since the first lookup fixes the answer, a
 * test that changes an input after a lookup must call ResetForTest before looking again. The death
 * test leaves the fixture out and sets up the unstarted mode itself.
 */
#include "host/envaddr/envaddr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/flag/flag.h"
#include "base/log/init.h"
#include "base/registry/registry.h"
#include "cloud/testing/scoped_env.h"

namespace host::envaddr {
namespace {

using cloud::testing::ScopedEnv;

// The started mode with a fresh answer, the options declared and the environment cleared.
class EnvAddrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    // Init must come first, since it declares this option. Set returns an error that is false on
    // success. The option is process-wide, so it is turned on again here in case an earlier test
    // turned it off.
    ASSERT_FALSE(base::flag::Set("tovrask_enabled", "true"));
    ResetForTest();
    halvane::registry::SetInitializedForTest(true);
  }
  void TearDown() override {
    ResetForTest();
    halvane::registry::SetInitializedForTest(false);
  }

  ScopedEnv opt_out_{"TOVRASK_OPT_OUT", std::nullopt};
  ScopedEnv socket_{"TOVRASK_BOOTSTRAP_SOCKET_PATH", "/run/t/sock"};
  ScopedEnv ports_{"OSTREL_TASK_HOSTPORTS", std::nullopt};
};

TEST_F(EnvAddrTest, OptOut) {
  const struct {
    const char* value;
    bool opts_out;
  } cases[] = {{"", false}, {"0", false}, {"1", true}, {"false", true}, {"no", true}};
  for (const auto& c : cases) {
    // Without this, each case would see the answer stored by the one before.
    ResetForTest();
    ScopedEnv opt_out("TOVRASK_OPT_OUT", c.value);
    EXPECT_EQ(Enabled(), !c.opts_out) << c.value;
    EXPECT_EQ(Get(), std::make_pair(std::string(c.opts_out ? "" : "/run/t/sock"), !c.opts_out)) << c.value;
    EXPECT_EQ(IsTovraskAddress("/run/t/sock"), !c.opts_out) << c.value;
  }
}

TEST_F(EnvAddrTest, TheOptionOptsOutWhateverTheSocketPath) {
  ASSERT_FALSE(base::flag::Set("tovrask_enabled", "false"));
  EXPECT_FALSE(Enabled());
  EXPECT_EQ(Get(), std::make_pair(std::string(), false));
  EXPECT_FALSE(IsTovraskAddress("/run/t/sock"));
}

TEST_F(EnvAddrTest, AddressesOfTheCompanion) {
  // "/run/t//sock/./x" counts because its directory cleans to "/run/t/sock". "/run/t/sock.d" alone
  // does not, its directory being "/run/t", and "run/t/sock/x" is relative.
  const struct {
    const char* path;
    bool ours;
  } cases[] = {
      {"/run/t/sock", true},      {"/run/t/sock/x", true},     {"/run/t/sock.d/x", true},
      {"/run/t//sock/./x", true}, {"/run/t/other", false},     {"/run/t/sock/x/y", false},
      {"/run/t/sockx/y", false},  {"/run/t/sock.d", false},    {"run/t/sock/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTovraskAddress(c.path), c.ours) << c.path;
  // The runtime's own address comes before the environment's, and is cleaned for the test.
  ResetForTest();
  SetRuntimeAddressHook([] { return std::string("/var/rt//tov/"); });
  // Get hands out the hook's text unaltered; only the directory comparison cleans it.
  EXPECT_EQ(Get().first, "/var/rt//tov/");
  EXPECT_TRUE(IsTovraskAddress("/var/rt/tov/x"));
  EXPECT_FALSE(IsTovraskAddress("/run/t/sock/x"));
}

TEST_F(EnvAddrTest, ALauncherWhoseAddressArrivesLater) {
  ScopedEnv no_socket("TOVRASK_BOOTSTRAP_SOCKET_PATH", std::nullopt);
  // With no address and no launcher the answer is "off", and it is stored, hence the reset before
  // the launcher is set.
  EXPECT_FALSE(Enabled());
  ResetForTest();
  std::promise<std::string> launched;
  int launches = 0;
  SetLauncher([&] {
    ++launches;
    return launched.get_future();
  });
  EXPECT_TRUE(Enabled());  // without waiting for the address
  auto waiting = std::async(std::launch::async, [] { return Get(); });
  // The promise is still unset, so this holds whether or not the other thread has reached Get yet.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  launched.set_value("/run/launched/sock");
  EXPECT_EQ(waiting.get(), std::make_pair(std::string("/run/launched/sock"), true));
  EXPECT_TRUE(IsTovraskAddress("/run/launched/sock.d/x"));
  // Enabled, the waiting Get and IsTovraskAddress all share one launch.
  EXPECT_EQ(launches, 1);
}

TEST_F(EnvAddrTest, ALauncherThatGivesUp) {
  ScopedEnv no_socket("TOVRASK_BOOTSTRAP_SOCKET_PATH", std::nullopt);
  // The temporary promise dies unfulfilled, which puts a broken-promise error in the future. Get
  // turns that into no address, while Enabled stays true because a launcher was set.
  SetLauncher([] { return std::promise<std::string>().get_future(); });
  EXPECT_TRUE(Enabled());
  EXPECT_EQ(Get(), std::make_pair(std::string(), false));
}

TEST_F(EnvAddrTest, MonitorURL) {
  const struct {
    const char* ports;
    const char* url;
  } cases[] = {
      {"tovraskmon-a:9000,web:80", "tovraskmon-a:9000"},
      {"web:80", ""},
      {"", ""},
      {"tovraskmon-b:2,tovraskmon-a:1", "tovraskmon-a:1"},
      {"xtovraskmon:3", ""},
  };
  // No reset is needed between cases: the ports are not part of the stored answer.
  for (const auto& c : cases) {
    ScopedEnv ports("OSTREL_TASK_HOSTPORTS", c.ports);
    EXPECT_EQ(TovraskMonitorURL(), c.url) << c.ports;
  }
}

TEST(EnvAddrDeathTest, EveryLookupBeforeStartUpIsAUsageError) {
  const std::function<void()> lookups[] = {
      [] { Enabled(); },
      [] { Get(); },
      [] { IsTovraskAddress("/run/t/sock"); },
  };
  for (const auto& lookup : lookups) {
    // The statement runs in a child process, so the mode it sets does not reach the other tests.
    // The message is matched against standard error, which is why logging is set up first.
    EXPECT_DEATH(
        {
          base::log::Init();  // the standard-error sink
          ResetForTest();
          halvane::registry::SetInitializedForTest(false);
          lookup();
        },
        "Cannot locate the tovrask before halvane.Init");
  }
}

}  // namespace
}  // namespace host::envaddr
