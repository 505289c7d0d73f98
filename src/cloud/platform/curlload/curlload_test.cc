// Runs in an executable linked as the tool is (halvane_fast_startup): libcurl is not among its
// libraries and is opened by the first HTTP call, which must then work through the forwarding
// functions for every kind of option value (long, text, callback, curl_off_t, object pointer).
#include "cloud/platform/curlload/curlload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/context.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::platform::curlload {
namespace {

namespace http = cloud::platform::http;

bool LibcurlMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libcurl") != std::string::npos;
}

TEST(CurlLoadTest, OpensLibcurlAtTheFirstRequestAndForwardsEveryCall) {
  // The test kit's own servers need no libcurl, so nothing has opened it yet.
  cloud::testing::LoopbackServer plain;
  cloud::testing::LoopbackServer tls({.tls = true});
  plain.Script({{.status = 201, .headers = {{"X-Reply", "one"}}, .body = "created"}});
  tls.Script({{.body = "secret"}});
  ASSERT_FALSE(Loaded());
  ASSERT_FALSE(LibcurlMapped());

  const auto ctx = base::Background();
  http::Transport transport({.proxy = nullptr, .root_cas_pem = cloud::testing::TestCA().ca_pem});
  auto req = http::NewRequest(ctx, "POST", plain.URL("/upload"), "payload").value();
  req.header.Set("X-Request", "two");
  auto resp = transport.RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_TRUE(Loaded());
  EXPECT_TRUE(LibcurlMapped());
  EXPECT_EQ(LoadError(), "");
  EXPECT_EQ(resp->status_code, 201);
  EXPECT_EQ(resp->header.Get("X-Reply"), "one");
  EXPECT_EQ(http::ReadAll(*resp->body).value(), "created");
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_EQ(plain.Requests()[0].body, "payload");  // its length went as a curl_off_t
  EXPECT_EQ(plain.Requests()[0].header.Get("X-Request"), "two");

  // TLS with an own root set: the handshake callback and its data pass as pointers.
  auto secure = transport.RoundTrip(http::NewRequest(ctx, "GET", tls.URL("/s")).value());
  ASSERT_TRUE(secure.has_value()) << secure.error().message();
  EXPECT_EQ(http::ReadAll(*secure->body).value(), "secret");
}

}  // namespace
}  // namespace cloud::platform::curlload
