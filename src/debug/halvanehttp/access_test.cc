/*
 * Drives guarded pages in two ways: over a loopback server while the installed label checker is
 * swapped between fetches, and by calling the wrapped handler directly with made-up remote
 * addresses and task handles. A page that counts its runs shows whether the guard let a request
 * through, independently of the status that was answered.
 */
#include "debug/halvanehttp/access.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <optional>

#include "base/format.h"
#include "base/os/socket.h"

#include "cloud/testing/scoped_env.h"
#include "debug/halvanehttp/handler.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/deployment/deployment.h"
#include "rpc/observability/policy/aclreg/testing/label_acls.h"

namespace debug::halvanehttp {
namespace {

namespace acltest = rpc::observability::policy::aclreg::testing;
using cloud::testing::ScopedEnv;

// A page that counts its runs.
struct CountedPage {
  // Atomic because pages run on the page server's threads while the test reads the count.
  std::atomic<int> runs = 0;
  web::Handler handler() {
    // Captures this, so the CountedPage must outlive every use of the handler.
    return [this](web::ResponseWriter& w, const web::Request&) {
      ++runs;
      (void)w.Write("page ran");
    };
  }
};

TEST(GuardedPages, AnswerTheCheckersVerdictOverLoopback) {
  web::Mux mux;
  Handler handler(mux);
  CountedPage requestz, local;
  handler.HandleDebugging("/requestz", requestz.handler());
  handler.HandleDebuggingOrLocalNode("/local", local.handler());
  // Declared after the mux and the counted pages, so it is destroyed before them.
  web::testing::LoopbackPages pages(mux);
  // "/local" must give the same answers as "/requestz": these fetches do not pass the local-node
  // rule and so end at the label check.
  for (auto [path, counted] : {std::pair{"/requestz", &requestz}, std::pair{"/local", &local}}) {
    SCOPED_TRACE(path);
    {
      web::testing::FetchedPage page = pages.Get(path);  // the default checker
      EXPECT_EQ(page.status, 403);
      EXPECT_EQ(page.body, "no label-ACL implementation is installed\n");
      EXPECT_EQ(page.header.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(page.header.Get("X-Content-Type-Options"), "nosniff");
    }
    {
      // The replacement must end with its block, since the second path starts by expecting the
      // default checker's refusal again.
      acltest::ScopedLabelACL deny(acltest::DenyingLabelACL("user mallory lacks label debugging"));
      web::testing::FetchedPage page = pages.Get(path);
      EXPECT_EQ(page.status, 403);
      EXPECT_EQ(page.body, "user mallory lacks label debugging\n");
    }
    // Read before the allowing fetch, so it shows that neither refusal ran the page.
    EXPECT_EQ(counted->runs, 0);
    {
      acltest::ScopedLabelACL allow(acltest::AllowAllLabelACL());
      web::testing::FetchedPage page = pages.Get(path);
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.body, "page ran");
    }
  }
  EXPECT_EQ(requestz.runs, 1);
  EXPECT_EQ(local.runs, 1);
}

// The address with all eight groups written out ("fd00:0:0:0:0:0:0:1").
std::string AllGroupsForm(const std::string& address) {
  // value_or lets the function finish after a failed parse; the expectation above has then already
  // failed the test.
  const std::optional<std::array<std::uint8_t, 16>> parsed = base::os::ParseIPv6(address.c_str());
  EXPECT_TRUE(parsed) << address;
  const std::array<std::uint8_t, 16> bytes = parsed.value_or(std::array<std::uint8_t, 16>{});
  std::string out;
  for (int i = 0; i < 16; i += 2) {
    // Joins two bytes into one group, the high byte first: 0xfd and 0x00 give 0xfd00, printed as
    // "fd00". A zero group prints as "0", so no "::" appears.
    out += base::Sprintf(i == 0 ? "%x" : ":%x", bytes[i] << 8 | bytes[i + 1]);
  }
  return out;
}

std::string UpperCaseForm(std::string address) {
  // toupper is defined only for unsigned char values and EOF, hence the inner cast.
  for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return address;
}

TEST(GuardedPages, OnlyTheLocalNodesExactAddressInsideAClusterTaskSkipsTheCheck) {
  const std::string node = host::deployment::Get().local_node_address;
  // No label checker is installed in this test, so the default one refuses whatever the local-node
  // rule does not let through; runs is therefore the verdict of that rule alone.
  const struct {
    std::optional<std::string> task_handle;
    std::string remote_addr;
    bool runs;
  } cases[] = {
      {"7.web.alice.99", "[" + node + "]:4711", true},
      {"7.web.alice.99", "[" + AllGroupsForm(node) + "]:4711", false},  // other text forms of it
      {"7.web.alice.99", "[" + UpperCaseForm(node) + "]:4711", false},
      {"7.web.alice.99", node, false},                    // no port
      {"7.web.alice.99", "127.0.0.1:4711", false},
      {"", "[" + node + "]:4711", false},                 // empty: no cluster task
      {std::nullopt, "[" + node + "]:4711", false},
  };
  // If either form equalled the node's own text, its row would contradict the first row of the
  // table.
  ASSERT_NE(AllGroupsForm(node), node);
  ASSERT_NE(UpperCaseForm(node), node);
  CountedPage page;
  const web::Handler guarded = LocalNodeOrDebugging(page.handler());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote_addr + " task " + c.task_handle.value_or("(unset)"));
    // Lasts for one row. The guard reads the environment on each call, so a single wrapped handler
    // can serve the whole table.
    ScopedEnv task("OSTREL_TASK_HANDLE", c.task_handle);
    web::BufferedResponse w;
    page.runs = 0;
    guarded(w, web::Request{.method = "GET", .url = {}, .form = {}, .remote_addr = c.remote_addr, .header = {}});
    EXPECT_EQ(page.runs, c.runs ? 1 : 0);
    EXPECT_EQ(w.status(), c.runs ? 200 : 403);
  }
}

}  // namespace
}  // namespace debug::halvanehttp
