// The statistics pages as the tool serves them: bound by rpc::Init() on the default page table,
// and the connection tables chosen by the last element of the path.
#include "rpc/start/rpcz_handlers.h"

#include <gtest/gtest.h>

#include "debug/web/mux.h"
#include "debug/web/testing/loopback_pages.h"
#include "rpc/hooks/monitoring.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

namespace acltest = observability::policy::aclreg::testing;
using debug::web::testing::HtmlProblems;

// Fetches the three pages from the default table after Init(), which shows that registration and
// binding meet: a page without its handler would give 404 instead of 200.
TEST(RpczPages, AfterStartUpTheDefaultTableServesTheStatisticsAndBothSummaries) {
  Init();
  // The pages are registered for debugging users, or the local node for "/rpcz"; this ACL admits
  // the test's requests while it is in scope.
  acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
  debug::web::testing::LoopbackPages pages(debug::web::DefaultMux());
  const struct {
    const char* path;
    const char* shows;
  } cases[] = {
      {"/rpcz", "<title>RPC Stats</title>"},
      {"/rpcz/client", "client channels:</p>"},
      {"/rpcz/server", "<title>RPC server channel summary</title>"},
  };
  for (const auto& c : cases) {
    const debug::web::testing::FetchedPage page = pages.Get(c.path);
    EXPECT_EQ(page.status, 200) << c.path;
    EXPECT_NE(page.body.find(c.shows), std::string::npos) << c.path << "\n" << page.body;
    EXPECT_EQ(HtmlProblems(page.body), "") << c.path;
  }
  // The notice must be missing while monitoring is on and present once it is off, which shows that
  // the handler asks for the state on each request.
  EXPECT_EQ(pages.Get("/rpcz").body.find("RPC instrumentation is disabled."), std::string::npos);
  SetMonitoringEnabledForTest(false);
  EXPECT_NE(pages.Get("/rpcz").body.find("RPC instrumentation is disabled."), std::string::npos);
  // The switch is process-wide, so it is turned on again for the tests that follow.
  SetMonitoringEnabledForTest(true);
}

// Mounts ServeServices on a table of its own under "/rpcz/", so that paths with trailing slashes
// reach the handler.
TEST(RpczPages, ATrailingSlashStillSelectsTheTableOfItsLastElement) {
  auto& manager = observability::stats::rpcstats::DefaultManager();
  // The channel goes into the shared default manager, since that is the one the handler renders.
  const auto channel = manager.NewClientConnStatus("dns:///backend.example:443");
  debug::web::Mux mux;
  mux.Handle("/rpcz/", ServeServices);
  debug::web::testing::LoopbackPages pages(mux);
  const std::string client = pages.Get("/rpcz/client/").body;
  // The singular "1 client channel" needs this to be the only channel registered in the process at
  // this point.
  EXPECT_NE(client.find("<p>1 client channel:</p>"), std::string::npos) << client;
  EXPECT_NE(client.find("backend.example"), std::string::npos) << client;
  // Both slashes are trimmed and "server" selects the other table, where the client's target must
  // not appear.
  const std::string server = pages.Get("/rpcz/server//").body;
  EXPECT_NE(server.find("server channels:</p>"), std::string::npos) << server;
  EXPECT_EQ(server.find("backend.example"), std::string::npos) << server;
  // Removed again so that the shared manager holds no leftover for other tests.
  manager.RemoveClientConnStatus(channel);
}

// Covers trailing slashes, the empty path, paths of slashes only and a path with no slash at all,
// which is returned whole.
TEST(RpczPages, LastPathElement) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {
      {"/rpcz/client", "client"}, {"/rpcz/client/", "client"}, {"/rpcz/server///", "server"},
      {"", "."},                  {"/", "/"},                  {"///", "/"},
      {"client", "client"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathElement(c.path), c.last) << '"' << c.path << '"';
}

}  // namespace
}  // namespace rpc
