// Sending the request of a generated JSON API call, once or with retry, and decoding the JSON
// answer.
//
// SendRequest and SendRequestWithRetry first add the headers that the call's context carries
// (callctx) to the request and refuse a request that sets "Accept-Encoding" itself. With a
// context, SendRequestWithRetry sends again after each attempt that the retry predicate accepts,
// after the pauses of a back-off, until an attempt is final, the body cannot be made again or
// the context ends; every attempt names the call's invocation id and its attempt count in the
// API-client header. Error statuses are not errors here: the response comes back as received,
// for the caller to check (halvaneapi::CheckResponse).
//
// The senders change the caller's request in place (added headers, a recreated body), so one
// thread uses a request at a time. They start no threads; retry pauses block the caller until
// they pass or its context ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/transport/hurm/call_option.h"

namespace cloud::platform::strictjson {
class Value;
}  // namespace cloud::platform::strictjson

namespace cloud::transport::gensupport {

// The pauses between attempts. A Backoff belongs to one call.
class Backoff {
 public:
  virtual ~Backoff() = default;
  // The pause before the next attempt.
  virtual base::Duration Pause() = 0;
};

// The pauses of a hurm::Backoff record (exponential, full jitter).
class RecordBackoff final : public Backoff {
 public:
  explicit RecordBackoff(hurm::Backoff record) : record_(record) {}
  base::Duration Pause() override { return record_.Pause(); }

 private:
  hurm::Backoff record_;
};

// How a caller tunes the retries of SendRequestWithRetry.
struct RetryConfig {
  // Copied afresh for each call; none means the default back-off.
  std::optional<hurm::Backoff> Backoff{};
  // Whether an attempt is worth another: it gets, for a status of 400 or more, a
  // halvaneapi::Error that carries only that code; otherwise the attempt's transport error,
  // which may be empty. None means shouldRetry.
  std::function<bool(const base::Error&)> ShouldRetry{};
};

// The back-off of one call under `config`: a copy of its record, else a default one
// (NewDefaultBackoff). A null `config` means the defaults.
std::unique_ptr<Backoff> backoff(const RetryConfig* config);
// The retry predicate under `config`, asked with `status` (0 when no response came) and the
// attempt's error: shouldRetry, or the config's ShouldRetry asked as RetryConfig says.
bool errorFunc(const RetryConfig* config, int status, const base::Error& err);

// The built-in default back-off: pauses up to 100 ms at first, then doubling up to 30 s.
std::unique_ptr<Backoff> DefaultBackoff();
// A back-off from the current default factory (DefaultBackoff unless a ScopedBackoffFactory
// replaces it).
std::unique_ptr<Backoff> NewDefaultBackoff();

// Test seam: replaces the default factory while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order, while no call uses the default.
class ScopedBackoffFactory {
 public:
  using Factory = std::function<std::unique_ptr<Backoff>()>;
  explicit ScopedBackoffFactory(Factory factory);
  ~ScopedBackoffFactory();
  ScopedBackoffFactory(const ScopedBackoffFactory&) = delete;
  ScopedBackoffFactory& operator=(const ScopedBackoffFactory&) = delete;

 private:
  Factory previous_;
};

// The default retry predicate, for `status` (0 when no response came) and the attempt's error:
// true for 408, 429 and 500 to 599; for the unexpected end of a body; for an error that says it
// is temporary; for a transport error whose text says the connection was closed or whose
// connection broke while the request was sent or its answer received; and otherwise for the
// same question asked of the error's cause.
bool shouldRetry(int status, const base::Error& err);

// What a send gives: the response when one came, and the error (both may be there when the
// context ended during a retry).
struct SendResult {
  std::optional<platform::http::Response> response{};
  base::Error err{};
};

// Sends `req` once. A null `ctx` sends it as it is; otherwise the request goes bound to `ctx`,
// and when the send fails and `ctx` has ended by then, the error is the context's. A null
// `client` means a client over the process-wide default transport.
// Fails without sending with "halvane api: custom Accept-Encoding headers not allowed" when the
// request (after the context's headers) has an "Accept-Encoding" field.
SendResult SendRequest(const base::ContextPtr& ctx, const platform::http::Client* client,
                       platform::http::Request& req);
// As SendRequest, but with a context the request is retried (sendAndRetry) as `config` says (a
// null `config` means the defaults).
SendResult SendRequestWithRetry(const base::ContextPtr& ctx, const platform::http::Client* client,
                                platform::http::Request& req, const RetryConfig* config);

// The retry loop: one invocation id (a random UUID) for all attempts, and before attempt n the
// fields "X-Hlvn-Api-Client" = "hmtx-invocation-id/<id> hmtx-attempt-count/<n> " + the field's
// value at entry, and "X-Hlvn-Hvob-Idempotency-Token" = <id>. The first attempt goes at once,
// each later one after the back-off's next pause. The loop gives the last attempt when the
// predicate declines it, when the request has a body that cannot be made again (no get_body),
// or when making it again fails. When the context ends before an attempt, it gives the last
// response (none before the first) with a WrappedCallErr of the context's error and the last
// attempt's error, or with the context's error alone when no attempt failed with an error.
// No attempt limit: the context bounds the call. REQUIRES: `ctx` is not null.
SendResult sendAndRetry(const base::ContextPtr& ctx, const platform::http::Client* client,
                        platform::http::Request& req, const RetryConfig* config);

// The detail of the error of a call whose context ended while it retried after an attempt that
// failed: it prints "retry failed with <context error>; last error: <last error>", unwraps to
// the last error and counts as anything that either error, or any error along their chains,
// counts as.
class WrappedCallErr final : public base::ErrorDetail {
 public:
  WrappedCallErr(base::Error ctx_err, base::Error wrapped_err)
      : ctxErr(std::move(ctx_err)), wrappedErr(std::move(wrapped_err)) {}
  bool Is(const base::Error& target) const override;
  bool IsSentinel(const base::Sentinel& target) const override;

  const base::Error ctxErr;
  const base::Error wrappedErr;
};

// The error form: the text above, a WrappedCallErr as detail, `wrapped_err` as cause.
base::Error MakeWrappedCallErr(base::Error ctx_err, base::Error wrapped_err);

// Reads one decoded JSON value into the caller's object.
using JSONTarget = std::function<base::Error(const platform::strictjson::Value&)>;

// The most of a response body that DecodeResponseBytes reads.
inline constexpr std::size_t kMaxResponseBodySize = std::size_t{64} << 20;

// For status 204 nothing is read and the result is no bytes. Otherwise the whole body is read
// (a read error comes back unchanged; a body larger than kMaxResponseBodySize fails with
// "halvane api: response body larger than 67108864 bytes"), its first JSON value is handed to
// `target` (text after it is not read as JSON), and the body bytes are returned. A value that
// does not parse, or the target's error, fails the call.
base::Result<std::string> DecodeResponseBytes(const JSONTarget& target, platform::http::Response& res);

}  // namespace cloud::transport::gensupport
