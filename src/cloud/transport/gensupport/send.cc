/*
 * Sends API requests, decides which failures deserve another attempt, and decodes JSON answers.
 * Both public send functions first merge the context's headers into the request; SendRequest then
 * makes one attempt, while SendRequestWithRetry hands over to sendAndRetry when there is a
 * context. The retry loop asks errorFunc for a verdict and a back-off object for the pauses. The
 * default back-off comes from a process-wide factory that a scoped object can swap out under a
 * mutex.
 */
#include "cloud/transport/gensupport/send.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/invoke.h"
#include "cloud/transport/uuid/uuid.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;

struct DefaultFactory {
  std::mutex mu;
  ScopedBackoffFactory::Factory replacement;  // guarded by mu; empty means DefaultBackoff
};

DefaultFactory& Factory() {
  // Never destroyed, so it can still be used while other static objects are torn down.
  static auto* f = new DefaultFactory;
  return *f;
}

const http::Client& DefaultClient() {
  static const auto* client = new http::Client(http::DefaultTransport());
  return *client;
}

// Adds the context's call headers to the request, then refuses a request that chooses its own
// content coding: the transport decides what it accepts.
base::Error PrepareRequest(const base::ContextPtr& ctx, http::Request& req) {
  if (ctx) {
    if (auto headers = hurm::callctx::HeadersFromContext(ctx)) {
      for (const auto& [name, values] : *headers) {
        // Add keeps values that the request already has, so preparing the same request twice would
        // repeat the context's values.
        for (const std::string& value : values) req.header.Add(name, value);
      }
    }
  }
  // Comes after the merge so that a field brought in by the context is refused too.
  if (req.header.Has("Accept-Encoding")) {
    return base::Error("halvane api: custom Accept-Encoding headers not allowed");
  }
  return {};
}

SendResult FromResult(base::Result<http::Response> res) {
  if (!res) return {.err = std::move(res.error())};
  return {.response = std::move(*res)};
}

SendResult send(const base::ContextPtr& ctx, const http::Client& client, const http::Request& req) {
  SendResult sent = FromResult(client.Do(req.WithContext(ctx)));
  if (sent.err) {
    // Once the context has ended, its own error replaces the transport's, so callers can test for
    // cancellation or a deadline directly. The context must not be null here.
    if (base::Error ctx_err = ctx->Err()) sent.err = std::move(ctx_err);
  }
  return sent;
}

// True when this one link of the chain was made from the sentinel itself.
bool IsSentinelValue(const base::Error& err, const base::Sentinel& s) {
  // Requiring no cause and no detail rules out an error that merely wraps the sentinel.
  return err && !err.cause() && err.detail() == nullptr && base::Is(err, s);
}

// A transport error for a connection that broke under the request: closed, or failed while the
// request was sent or its answer received (as a reused connection that the server has dropped
// does).
bool IsBrokenConnection(const base::Error& err) {
  // Links without transport detail are skipped, so a transport error is found however deeply it is
  // wrapped.
  for (base::Error e = err; e; e = e.cause()) {
    const auto* transport = dynamic_cast<const http::TransportError*>(e.detail());
    if (transport == nullptr) continue;
    if (e.message().find("use of closed network connection") != std::string::npos) return true;
    if (transport->curl_code == CURLE_SEND_ERROR || transport->curl_code == CURLE_RECV_ERROR) return true;
  }
  return false;
}

// The end of the JSON value at the start of `text` (after blanks), found by matching brackets
// and quotes only: the parser checks the value itself. npos when the value does not end.
std::size_t FirstValueEnd(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t i = text.find_first_not_of(kBlanks);
  if (i == std::string_view::npos) return i;
  // A bare value such as a number ends at the next blank or punctuation: "12 34" gives 2, and
  // "true" alone gives the length of the text.
  if (text[i] != '{' && text[i] != '[' && text[i] != '"') {
    const std::size_t end = text.find_first_of(" \t\r\n,:[]{}\"", i);
    return end == std::string_view::npos ? text.size() : end;
  }
  // Brackets inside strings do not count: for the text {"a":"}"} x the brace within quotes is
  // passed over and the result is 9. The kind of bracket is not compared, so "[}" ends at 2 and is
  // left for the parser to reject.
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not close the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        // At depth 0 the string is itself the whole value.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::unique_ptr<Backoff> DefaultBackoff() {
  return std::make_unique<RecordBackoff>(hurm::Backoff(std::chrono::milliseconds(100), {}, 0));
}

std::unique_ptr<Backoff> NewDefaultBackoff() {
  ScopedBackoffFactory::Factory replacement;
  {
    DefaultFactory& f = Factory();
    std::lock_guard lock(f.mu);
    // Copied under the lock but called after its release, so a slow factory holds up no one and
    // may itself install another.
    replacement = f.replacement;
  }
  return replacement ? replacement() : DefaultBackoff();
}

ScopedBackoffFactory::ScopedBackoffFactory(Factory factory) {
  // Qualified because inside the class the plain name Factory means the function type.
  DefaultFactory& f = gensupport::Factory();
  std::lock_guard lock(f.mu);
  // The former factory is remembered and put back by the destructor, so nested scopes must end in
  // reverse order of their creation.
  previous_ = std::exchange(f.replacement, std::move(factory));
}

ScopedBackoffFactory::~ScopedBackoffFactory() {
  DefaultFactory& f = gensupport::Factory();
  std::lock_guard lock(f.mu);
  f.replacement = std::move(previous_);
}

std::unique_ptr<Backoff> backoff(const RetryConfig* config) {
  // A configured back-off takes precedence over a factory installed for the default.
  if (config != nullptr && config->Backoff) return std::make_unique<RecordBackoff>(*config->Backoff);
  return NewDefaultBackoff();
}

bool errorFunc(const RetryConfig* config, int status, const base::Error& err) {
  if (config == nullptr || !config->ShouldRetry) return shouldRetry(status, err);
  // A custom predicate sees only an error, so a failing status is wrapped in one that carries the
  // code. Below 400 it gets the send error as it is, which is empty after a success.
  if (status >= 400) {
    auto status_err = std::make_shared<halvaneapi::Error>();
    status_err->Code = status;
    return config->ShouldRetry(halvaneapi::AsError(std::move(status_err)));
  }
  return config->ShouldRetry(err);
}

bool shouldRetry(int status, const base::Error& err) {
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return true;
  // Each link of the cause chain is examined, so wrapping a temporary error does not hide it.
  for (base::Error e = err; e; e = e.cause()) {
    if (IsSentinelValue(e, base::kErrUnexpectedEOF)) return true;
    if (base::IsTemporary(e)) return true;
    if (IsBrokenConnection(e)) return true;
  }
  return false;
}

SendResult SendRequest(const base::ContextPtr& ctx, const http::Client* client, http::Request& req) {
  if (base::Error err = PrepareRequest(ctx, req)) return {.err = std::move(err)};
  const http::Client& c = client ? *client : DefaultClient();
  // Without a context there is nothing to bind or to ask for an error, so the request goes out as
  // it is.
  if (!ctx) return FromResult(c.Do(req));
  return send(ctx, c, req);
}

SendResult SendRequestWithRetry(const base::ContextPtr& ctx, const http::Client* client, http::Request& req,
                                const RetryConfig* config) {
  if (base::Error err = PrepareRequest(ctx, req)) return {.err = std::move(err)};
  // Retrying needs a context for its pauses, so a null one means a single attempt, whatever the
  // configuration says.
  if (!ctx) return FromResult((client ? *client : DefaultClient()).Do(req));
  return sendAndRetry(ctx, client, req, config);
}

SendResult sendAndRetry(const base::ContextPtr& ctx, const http::Client* client, http::Request& req,
                        const RetryConfig* config) {
  const http::Client& c = client ? *client : DefaultClient();
  base::Result<uuid::UUID> id = uuid::NewRandom();
  if (!id) return {.err = std::move(id.error())};
  const std::string invocation_id = id->String();
  // Read once before the loop, because each attempt overwrites the field; reading it back later
  // would pile up one prefix per attempt.
  const std::string base_client = req.header.Get("X-Hlvn-Api-Client");
  std::unique_ptr<Backoff> pauses = backoff(config);

  SendResult last;
  base::Duration pause{};
  for (int attempt = 1;; ++attempt) {
    // The first pause is zero, so the first attempt follows at once unless the context has already
    // ended.
    base::Error ctx_err = hurm::Sleep(ctx, pause);
    if (!ctx_err) ctx_err = ctx->Err();
    if (ctx_err) {
      // Wrapping happens only after a failed attempt; an end before that is returned as the plain
      // context error.
      last.err = last.err ? MakeWrappedCallErr(std::move(ctx_err), std::move(last.err)) : std::move(ctx_err);
      return last;
    }
    req.header.Set("X-Hlvn-Api-Client", base::Sprintf("hmtx-invocation-id/%s hmtx-attempt-count/%d %s",
                                                      invocation_id, attempt, base_client));
    // The id is the same for all attempts of a call, so the service can recognise a repeat; only
    // the attempt count changes.
    req.header.Set("X-Hlvn-Hvob-Idempotency-Token", invocation_id);

    last = FromResult(c.Do(req.WithContext(ctx)));
    const int status = last.response ? last.response->status_code : 0;
    // A body that cannot be made again is used up by the first attempt, so such a request is never
    // repeated.
    if ((req.body && !req.get_body) || !errorFunc(config, status, last.err)) return last;
    if (req.get_body) {
      base::Result<std::unique_ptr<http::Body>> body = req.get_body();
      // Checked before the old response is closed, so the caller still gets that response with its
      // body open.
      if (!body) return last;
      req.body = std::move(*body);
    }
    pause = pauses->Pause();
    if (last.response && last.response->body) (void)last.response->body->Close();
  }
}

// Matches either side, so a caller can ask for the context's end or for the last failure with the
// same test.
bool WrappedCallErr::Is(const base::Error& target) const {
  return base::Is(ctxErr, target) || base::Is(wrappedErr, target);
}

bool WrappedCallErr::IsSentinel(const base::Sentinel& target) const {
  return base::Is(ctxErr, target) || base::Is(wrappedErr, target);
}

base::Error MakeWrappedCallErr(base::Error ctx_err, base::Error wrapped_err) {
  // The text is put together first, since the steps below move both errors away. The last error is
  // stored in the detail and also becomes the cause, which keeps it reachable by walking the
  // chain.
  std::string text = base::Sprintf("retry failed with %v; last error: %v", ctx_err, wrapped_err);
  auto detail = std::make_shared<const WrappedCallErr>(std::move(ctx_err), wrapped_err);
  return base::Error::WithDetail(std::move(text), std::move(detail), std::move(wrapped_err));
}

base::Result<std::string> DecodeResponseBytes(const JSONTarget& target, http::Response& res) {
  // An answer without content is a success with empty text, and target is not called.
  if (res.status_code == 204) return std::string();
  http::StringBody none("");
  // Reading one byte past the limit tells a body of exactly the allowed size from one that is too
  // large.
  base::Result<std::string> body = http::ReadAll(res.body ? *res.body : none, kMaxResponseBodySize + 1);
  if (!body) return base::Fail(body.error());
  if (body->size() > kMaxResponseBodySize) {
    return base::Fail(base::Errorf("halvane api: response body larger than %d bytes", kMaxResponseBodySize));
  }
  std::string_view text = *body;
  // Only the first JSON value is parsed and text after it is ignored. When no end is found the
  // whole text goes to the parser, which reports the fault.
  if (const std::size_t end = FirstValueEnd(text); end != std::string_view::npos) text = text.substr(0, end);
  base::Result<platform::strictjson::Document> doc = platform::strictjson::Document::Parse(text);
  if (!doc) return base::Fail(doc.error());
  if (base::Error err = target(doc->root())) return base::Fail(err);
  // The full body is returned, including whatever followed the parsed value.
  return body;
}

}  // namespace cloud::transport::gensupport
