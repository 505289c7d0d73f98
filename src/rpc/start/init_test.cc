// rpc::Init() in this process: values built from options keep what the options held at start-up,
// and the runtime's pages, statistics manager and server id are in place.
#include "rpc/start/init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/flag/flag.h"
#include "debug/help/help.h"
#include "debug/web/mux.h"
#include "rpc/core/options.h"
#include "rpc/core/server_id.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/start/pages.h"

namespace rpc {
namespace {

// Sets four options after Init() and compares two views of them: RuntimeOptions() follows the new
// values, while Captured() keeps those read during start-up.
TEST(RuntimeInitTest, CommandLineValuesDoNotReachTheValuesCapturedAtStartUp) {
  Init();
  // Set returns an error that tests true on failure, so ASSERT_FALSE demands success. The new
  // values are not put back and stay in force for later tests in this process.
  ASSERT_FALSE(base::flag::Set("rpc_experimental_zstd_compression_level", "7"));
  ASSERT_FALSE(base::flag::Set("rpc_experimental_zstd_compression_window", "20"));
  ASSERT_FALSE(base::flag::Set("rpc_compress_congestion_monitoring_interval", "5s"));
  ASSERT_FALSE(base::flag::Set("rpc_compress_congestion_monitoring_window_length", "3"));
  EXPECT_EQ(RuntimeOptions().experimental_zstd_compression_level.Load(), 7);
  EXPECT_EQ(RuntimeOptions().compress_congestion_monitoring_interval.Load(), std::chrono::seconds(5));
  // The captured level stays 1 although the option now holds 7; the window likewise stays 18 and
  // not 20.
  EXPECT_EQ(Captured().zstd_compression_level, 1);
  EXPECT_EQ(Captured().zstd_compression_window, 18);
  EXPECT_EQ(Captured().congestion_monitoring_interval, std::chrono::seconds(60));
  EXPECT_EQ(Captured().congestion_monitoring_window_length, 10u);
  Init();  // a second call changes nothing
  EXPECT_EQ(Captured().zstd_compression_level, 1);
}

// Both spellings must show the same state: an empty declared default and a current value that was
// stored after the declaration.
TEST(RuntimeInitTest, TheHTTPOverRPCAllowListHoldsItsValueBehindAnEmptyDefault) {
  Init();
  for (const char* name : {"http_over_rpc_proxy_allowlist", "http_over_rpc_proxy_whitelist"}) {
    const base::flag::Flag* flag = base::flag::Lookup(name);
    ASSERT_NE(flag, nullptr) << name;
    EXPECT_EQ(flag->def_value, "") << name;
    EXPECT_EQ(flag->value->String(), "*:untrusted-http-proxy") << name;
  }
  // The deny list gets no such value.
  EXPECT_EQ(base::flag::Lookup("http_over_rpc_proxy_denylist")->value->String(), "");
}

TEST(RuntimeInitTest, PagesStatisticsManagerAndServerIDAreInPlace) {
  Init();
  const std::vector<std::string> patterns = debug::web::DefaultMux().Patterns();
  std::vector<std::string> helped;
  for (const auto& entry : debug::help::DefaultIndex().Entries()) helped.push_back(entry.url);
  // A page must be both routable and listed in the help index, because RegisterStatsPages makes
  // the two entries with separate calls.
  for (const char* page : {"/rpcz", "/rpcz/client", "/rpcz/server"}) {
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), page), patterns.end()) << page;
    EXPECT_NE(std::find(helped.begin(), helped.end(), page), helped.end()) << page;
  }
  EXPECT_EQ(StatsManager(), &observability::stats::rpcstats::DefaultManager());
  EXPECT_NE(ServerID(), 0u);
}

}  // namespace
}  // namespace rpc
