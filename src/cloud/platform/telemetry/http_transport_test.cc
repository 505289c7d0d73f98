#include "cloud/platform/telemetry/http_transport.h"

#include <gtest/gtest.h>

#include "cloud/platform/http/transport.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::platform::telemetry {
namespace {

TEST(HTTPTransportTest, EachRoundTripRunsInAClientSpan) {
  testing::ScopedRecorder recorder;
  int status = 200;
  auto base = std::make_shared<http::RoundTripperFunc>([&](const http::Request& req) -> base::Result<http::Response> {
    // The layer beneath finds the span in the request's context.
    auto span = SpanFromContext(req.ctx);
    EXPECT_TRUE(span->IsRecording());
    const Attribute a[] = {StringAttr("rpc.system.name", "http")};
    span->SetAttributes(a);
    if (status == 0) return base::Fail(base::Error("dial tcp 127.0.0.1:1: connection refused"));
    http::Response resp;
    resp.status_code = status;
    return resp;
  });
  auto rt = NewHTTPTransport(base, {{StringAttr("hwnx.client.service", "storage")}});
  auto req = http::NewRequest(base::Background(), "GET", "https://storage.apis.halvane.invalid/b?key=secret&alt=json");
  ASSERT_TRUE(req);
  ASSERT_TRUE(rt->RoundTrip(*req));
  status = 404;
  ASSERT_TRUE(rt->RoundTrip(*req));
  status = 0;
  EXPECT_FALSE(rt->RoundTrip(*req));

  const auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].name, "HTTP GET");
  EXPECT_EQ(spans[0].Find("hwnx.client.service"), std::optional<AttributeValue>(std::string("storage")));
  EXPECT_EQ(spans[0].Find("url.full"),
            std::optional<AttributeValue>(std::string("https://storage.apis.halvane.invalid/b?key=[redacted]&alt=json")));
  EXPECT_EQ(spans[0].Find("rpc.system.name"), std::optional<AttributeValue>(std::string("http")));
  EXPECT_EQ(spans[0].Find("http.response.status_code"), std::optional<AttributeValue>(std::int64_t{200}));
  EXPECT_EQ(spans[0].status, StatusCode::kUnset);
  EXPECT_TRUE(spans[0].ended);
  EXPECT_EQ(spans[1].status, StatusCode::kError);
  EXPECT_EQ(spans[2].status, StatusCode::kError);
  EXPECT_EQ(spans[2].errors.size(), 1u);
}

TEST(HTTPTransportTest, WithoutAnExporterRequestsPassThrough) {
  bool called = false;
  auto base = std::make_shared<http::RoundTripperFunc>([&](const http::Request& req) -> base::Result<http::Response> {
    called = true;
    EXPECT_FALSE(SpanFromContext(req.ctx)->IsRecording());
    EXPECT_EQ(req.header.Get("X-Test"), "1");
    http::Response resp;
    resp.status_code = 204;
    return resp;
  });
  auto req = http::NewRequest(base::Background(), "DELETE", "https://a.invalid/o");
  ASSERT_TRUE(req);
  req->header.Set("X-Test", "1");
  auto resp = NewHTTPTransport(base)->RoundTrip(*req);
  ASSERT_TRUE(resp);
  EXPECT_TRUE(called);
  EXPECT_EQ(resp->status_code, 204);
}

TEST(HTTPTransportTest, OverTheRealTransportAgainstALoopbackServer) {
  testing::ScopedRecorder recorder;
  cloud::testing::LoopbackServer server;
  server.Script({{.status = 200, .body = "ok"}, {.status = 404, .body = "missing"}});
  auto rt = NewHTTPTransport(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  for (int i = 0; i < 2; ++i) {
    auto req = http::NewRequest(base::Background(), "GET", server.URL("/o?alt=media"));
    ASSERT_TRUE(req);
    auto resp = rt->RoundTrip(*req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status_code, i == 0 ? 200 : 404);
    EXPECT_FALSE(resp->body->Close());
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].target, "/o?alt=media");
  const auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Find("http.response.status_code"), std::optional<AttributeValue>(std::int64_t{200}));
  EXPECT_EQ(spans[0].status, StatusCode::kUnset);
  EXPECT_EQ(spans[1].Find("http.response.status_code"), std::optional<AttributeValue>(std::int64_t{404}));
  EXPECT_EQ(spans[1].status, StatusCode::kError);
}

}  // namespace
}  // namespace cloud::platform::telemetry
