/*
 * Checks the look-up order of the project routines, the body limit and error passing of DoRequest
 * over real loopback connections, the separation of default clients, and when a boundary record
 * yields a header value.
 */
#include "cloud/auth/internal/internal.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal {
namespace {

namespace http = platform::http;
using ::cloud::testing::ScopedEnv;

TEST(Projects, LookUpOrder) {
  const std::string both = R"({"project_id": "pid", "project": "p", "quota_project_id": "q"})";
  // An empty "project_id" must count as missing; this document has no quota project either, which
  // the second table uses.
  const std::string empty_id = R"({"project_id": "", "project": "p"})";
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string json;
    std::string value;
    std::string want;
  };
  // Where a case gives several sources, they hold different texts, so the result shows which one
  // won.
  const Case project_cases[] = {
      {"project_id before project", std::nullopt, both, "", "pid"},
      {"empty project_id gives project", std::nullopt, empty_id, "", "p"},
      {"environment before the document", "env-project", both, "", "env-project"},
      {"explicit value before the environment", "env-project", both, "explicit", "explicit"},
      {"a document that does not decode", std::nullopt, "{not json", "", ""},
      {"a member of the wrong type", std::nullopt, R"({"project_id": 7, "project": "p"})", "", ""},
      {"no document", std::nullopt, "", "", ""},
  };
  for (const Case& c : project_cases) {
    SCOPED_TRACE(c.name);
    // Set or cleared for every case, so a variable in the environment of the test run cannot
    // decide the result.
    ScopedEnv env("HALVANE_CLOUD_PROJECT", c.env);
    EXPECT_EQ(GetProjectID(c.json, c.value), c.want);
  }
  const Case quota_cases[] = {
      {"the document", std::nullopt, both, "", "q"},
      {"environment before the document", "env-quota", both, "", "env-quota"},
      {"explicit value first", "env-quota", both, "explicit", "explicit"},
      {"a document without it", std::nullopt, empty_id, "", ""},
  };
  for (const Case& c : quota_cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("HALVANE_CLOUD_QUOTA_PROJECT", c.env);
    EXPECT_EQ(GetQuotaProject(c.json, c.value), c.want);
  }
}

TEST(DoRequest, ReadsTheFirstMebibyteAndClosesTheBody) {
  cloud::testing::LoopbackServer server;
  // The body is 2 MiB, twice the limit of 1,048,576 bytes. A 'b' at every 4096th byte makes the
  // content uneven, so the prefix comparison below can notice bytes that were lost or moved, which
  // equal sizes alone would not show.
  std::string big(2 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = 'b';
  server.Script({{.status = 200, .body = big}});
  http::Client client(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  auto req = http::NewRequest(base::Background(), "GET", server.URL("/token"));
  ASSERT_TRUE(req);
  auto got = DoRequest(client, *req);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->response.status_code, 200);
  EXPECT_EQ(got->body.size(), kMaxBodySize);
  EXPECT_EQ(got->body, big.substr(0, kMaxBodySize));
  // The response is still at hand after DoRequest; a read that fails with kErrClosed shows that
  // its stream was closed, and not merely read to the limit.
  std::uint8_t buf[1];
  auto n = got->response.body->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), http::kErrClosed));
}

TEST(DoRequest, TransportErrorUnchanged) {
  http::Client client(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  auto req = http::NewRequest(base::Background(), "GET", "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/");
  ASSERT_TRUE(req);
  // The same request is first sent without DoRequest, to get the error text it must pass on.
  // Nothing listens on the port, so both attempts fail in the transport.
  auto direct = client.Do(*req);
  ASSERT_FALSE(direct);
  auto got = DoRequest(client, *req);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), direct.error().message());
  // The typed error must still be found, not only the same message.
  EXPECT_NE(base::As<http::TransportError>(got.error()), nullptr);
}

TEST(DefaultClient, OwnTransportWithTheDefaultSettingsAnd30Seconds) {
  auto a = DefaultClient();
  auto b = DefaultClient();
  // The timeout comes from the deployment's values, so this check also depends on their being set
  // to 30 seconds.
  EXPECT_EQ(a->timeout(), std::chrono::seconds(30));
  EXPECT_NE(a->transport(), b->transport());
  // The cast gives both sides the same pointer type; what is compared is identity, not settings.
  EXPECT_NE(a->transport(), std::static_pointer_cast<http::RoundTripper>(http::DefaultTransport()));
  auto* t = dynamic_cast<http::Transport*>(a->transport().get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->options().idle_conn_timeout, http::DefaultTransport()->options().idle_conn_timeout);
}

TEST(RegionalAccessBoundaryData, HeaderOnlyWithAnEncodedText) {
  // Locations alone give no header; the encoded text decides, as the next line shows with an empty
  // list.
  EXPECT_EQ(NewRegionalAccessBoundaryData({"us-east1"}, "").RegionalAccessBoundaryHeader(), std::nullopt);
  EXPECT_EQ(NewRegionalAccessBoundaryData({}, "0x1").RegionalAccessBoundaryHeader(), "0x1");
}

}  // namespace
}  // namespace cloud::auth::internal
