/*
 * Checks the client against fake round trippers, and the text and classification of transport
 * errors, without opening a connection. One fake returns a body that stalls until its context
 * ends, which shows that the time-out outlives the round trip. Another records what a form post
 * sends.
 */
#include "cloud/platform/http/client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "base/context.h"
#include "base/eof.h"
#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {
namespace {

// A body that blocks until the request's context ends, as a stalled server's body does.
class StalledBody final : public Body {
 public:
  explicit StalledBody(base::ContextPtr ctx) : ctx_(std::move(ctx)) {}
  // Fails with whatever ended the context, so the test can tell a deadline from other failures.
  base::Result<std::size_t> Read(std::span<std::uint8_t>) override { return base::Fail(ctx_->WaitDone()); }
  base::Error Close() override { return base::Error(); }

 private:
  base::ContextPtr ctx_;
};

TEST(Client, TimeoutCoversTheBodyOnTheContextsClock) {
  auto clock = std::make_shared<base::FakeClock>();
  auto stalled = std::make_shared<RoundTripperFunc>([](const Request& req) -> base::Result<Response> {
    Response resp;
    resp.status_code = 200;
    resp.body = std::make_unique<StalledBody>(req.ctx);
    return resp;
  });
  Client client(stalled, std::chrono::seconds(5));
  auto resp = client.Get(base::Background(clock), "http://127.0.0.1:1/slow");
  ASSERT_TRUE(resp);
  // Read blocks the test's thread, so a second thread moves the clock. It first waits for a waiter
  // on the clock, then advances 6 seconds, past the 5-second time-out.
  std::thread advance([&] {
    clock->AwaitWaiters(1);
    clock->Advance(std::chrono::seconds(6));
  });
  std::uint8_t buf[8];
  auto n = resp->body->Read(buf);
  advance.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::kErrDeadlineExceeded));
  // An empty error converts to false, so this asserts that Close succeeded.
  ASSERT_FALSE(resp->body->Close());
}

TEST(Client, PostFormSendsTheEncodedForm) {
  std::string seen_type, seen_body;
  auto recorder = std::make_shared<RoundTripperFunc>([&](const Request& req) -> base::Result<Response> {
    seen_type = req.header.Get("Content-Type");
    // The body is read inside the round trip because the request is only borrowed for the call.
    seen_body = ReadAll(*req.body).value();
    EXPECT_EQ(req.content_length, static_cast<std::int64_t>(seen_body.size()));
    Response resp;
    resp.status_code = 204;
    resp.body = std::make_unique<StringBody>("");
    return resp;
  });
  url::Values form;
  form.Set("grant_type", "refresh_token");
  // The space checks the form encoding: "r t" must be sent as "r+t".
  form.Set("refresh_token", "r t");
  auto resp = Client(recorder).PostForm(nullptr, "https://h.invalid/token", form);
  ASSERT_TRUE(resp);
  EXPECT_EQ(seen_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen_body, "grant_type=refresh_token&refresh_token=r+t");
}

TEST(TransportErrors, TextDetailAndClassification) {
  base::Error refused = MakeTransportError("GET", "http://127.0.0.1:9/x?key=s3cret", "dial tcp 127.0.0.1:9: connection refused",
                                           base::MakeSystemError(ECONNREFUSED), 7);
  // The method becomes "Get" and the key's value is masked, while the address inside the failure
  // text stays as passed.
  EXPECT_EQ(refused.message(), "Get \"http://127.0.0.1:9/x?key=[redacted]\": dial tcp 127.0.0.1:9: connection refused");
  const auto* detail = base::As<TransportError>(refused);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->curl_code, 7);
  // Neither flag was passed, so a refused connection as cause does not make the error temporary.
  EXPECT_FALSE(base::IsTemporary(refused));
  // Only the timeout flag is set; Temporary() also returns true for it.
  base::Error slow = MakeTransportError("POST", "http://h.invalid/", "dial tcp: i/o timeout", {}, 28, true);
  EXPECT_TRUE(base::IsTimeout(slow));
  EXPECT_TRUE(base::IsTemporary(slow));
}

}  // namespace
}  // namespace cloud::platform::http
