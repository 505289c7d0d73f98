/*
 * Gets tokens by three-legged OAuth, either from a stored refresh token or by an interactive
 * sign-in through the caller's handler. New3LOTokenProvider validates the options, gathers them
 * with the client, logger and clock in one Flow, picks the provider and puts a token cache in
 * front. Both providers fill a form and give it to FetchToken, which adds the client's
 * credentials, posts it and has Parse3LOAnswer turn the answer into a token or an error. The Flow
 * is not changed after construction and is shared without a lock; the refresh token does change
 * and has its own mutex.
 */
#include "cloud/auth/oauth3lo.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/base64/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/error.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/token_response.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth {
namespace {

namespace http = platform::http;
namespace url = platform::url;
namespace strictjson = platform::strictjson;
namespace internallog = transport::hurm::internallog;

// Also compared with the answer's media type, which MediaType has lowered, so this must stay lower
// case.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// Selects the provider and also what Validate demands, so the two cannot disagree. AuthHandlerOpts
// without a Handler counts as no handler and leads to the refresh-token grant.
bool HasHandler(const Options3LO& o) { return o.AuthHandlerOpts && o.AuthHandlerOpts->Handler; }

// What both providers work from: the options and what was resolved from them.
struct Flow {
  // A copy: the pointer given to New3LOTokenProvider is not kept.
  Options3LO opts;
  std::shared_ptr<const http::Client> client;
  internallog::LoggerPtr logger;
  // Also given to the token cache, so an expiry is computed and checked by the same clock.
  std::shared_ptr<const base::Clock> clock;
};

// Builds the address of the sign-in page. Optional parameters are left out when empty. The
// caller's URLParams are not added here; they go into the token request only.
std::string AuthCodeURL(const Options3LO& o, std::string_view state) {
  url::Values v;
  v.Set("response_type", "code");
  v.Set("client_id", o.ClientID);
  if (!o.RedirectURL.empty()) v.Set("redirect_uri", o.RedirectURL);
  if (!o.Scopes.empty()) {
    // OAuth takes the scopes as one value separated by spaces: "a" and "b" become "a b", which
    // Encode then escapes.
    std::string scope;
    for (const std::string& s : o.Scopes) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    v.Set("scope", scope);
  }
  if (!state.empty()) v.Set("state", state);
  if (o.AuthHandlerOpts && o.AuthHandlerOpts->PKCEOpts) {
    // Only the challenge is sent here. The verifier that belongs to it follows in Exchange, so
    // that the server can match the two requests.
    const PKCEOptions& pkce = *o.AuthHandlerOpts->PKCEOpts;
    if (!pkce.Challenge.empty()) v.Set("code_challenge", pkce.Challenge);
    if (!pkce.ChallengeMethod.empty()) v.Set("code_challenge_method", pkce.ChallengeMethod);
  }
  std::string out = o.AuthURL;
  // AuthURL may already carry a query: "/auth" is continued with '?', "/auth?x=1" with '&'.
  out += o.AuthURL.find('?') == std::string::npos ? '?' : '&';
  out += v.Encode();
  return out;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view content_type) {
  // Without a ';' find returns npos and substr keeps the whole value. "Text/Plain; charset=utf-8"
  // gives "text/plain", and an empty value stays empty.
  return base::AsciiLower(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

// A decimal integer with an optional sign, or 0 when `s` is not one.
std::int64_t DecimalOrZero(std::string_view s) {
  // from_chars takes a '-' but no '+', so the plus is removed by hand. The inner check keeps "+-5"
  // from being read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return 0;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used up: "3600s" and "3.5" give 0, as does a number too large for 64
  // bits.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

// Fields that stay out of the logged request and response whatever the body's form.
internallog::PayloadFilter RequestFilter() {
  return {.fields = {"client_secret", "code", "code_verifier", "refresh_token"}};
}
internallog::PayloadFilter ResponseFilter() {
  return {.fields = {"access_token", "refresh_token", "id_token"}};
}

// Sends one token request for either grant. `form` arrives with the grant's fields and the
// caller's extra parameters; AuthStyle decides whether the client's credentials join it or go into
// a header. An error of DoRequest is returned as it is, and the status code is judged in
// Parse3LOAnswer.
base::Result<Answer3LO> FetchToken(const base::ContextPtr& ctx, const Flow& flow, url::Values form) {
  const Options3LO& o = flow.opts;
  // Comes after AddURLParams has run, so a non-empty configured ID or secret replaces one given in
  // URLParams.
  if (o.AuthStyle == StyleInForm) {
    if (!o.ClientID.empty()) form.Set("client_id", o.ClientID);
    if (!o.ClientSecret.empty()) form.Set("client_secret", o.ClientSecret);
  }
  // Both values are registered with the log redaction before the debug entries below are written.
  internallog::RememberSecret(o.ClientSecret);
  internallog::RememberSecret(form.Get("refresh_token"));
  std::string body = form.Encode();
  auto req = http::NewRequest(ctx, "POST", o.TokenURL, body);
  if (!req) return base::Fail(req.error());
  req->header.Set("Content-Type", kFormType);
  if (o.AuthStyle == StyleBasicAuth) {
    // Each part is escaped before joining, so a ':' within the ID is not taken for the separator:
    // "a:b" and "c" give "a%3Ab:c".
    std::string userinfo = url::QueryEscape(o.ClientID) + ":" + url::QueryEscape(o.ClientSecret);
    req->header.Set("Authorization",
                    "Basic " + base::base64::Encode(base::ByteView(
                                   reinterpret_cast<const std::uint8_t*>(userinfo.data()), userinfo.size())));
  }
  // Asked once for both entries; the log values are built only when debug logging is on.
  const bool debug = flow.logger->Enabled(ctx, internallog::Level::kDebug);
  if (debug) {
    flow.logger->Debug(ctx, "3LO token request",
                       {{"request", internallog::HTTPRequest(&*req, std::move(body), RequestFilter())}});
  }
  auto result = internal::DoRequest(*flow.client, *req);
  if (!result) return base::Fail(result.error());
  const http::Response& resp = result->response;
  const std::string& answer = result->body;
  if (debug) {
    flow.logger->Debug(ctx, "3LO token response",
                       {{"response", internallog::HTTPResponse(&resp, answer, ResponseFilter())}});
  }

  // The clock is read after the answer has arrived, so expires_in counts from then and not from
  // the sending.
  return Parse3LOAnswer(resp, answer, platform::walltime::Now(*flow.clock));
}

// Adds the first value of each of the caller's extra parameters to `form`.
void AddURLParams(const Options3LO& o, url::Values& form) {
  // Set replaces, and the providers call this after filling in their own fields, so an extra
  // parameter named like one of those wins. A key without values is sent empty.
  for (const auto& [key, values] : o.URLParams.map()) form.Set(key, values.empty() ? "" : values.front());
}

// The refresh-token grant. The stored refresh token changes only when an answer brings a new,
// non-empty one.
class TokenProvider3LO final : public TokenProvider {
 public:
  explicit TokenProvider3LO(std::shared_ptr<const Flow> flow)
      : flow_(std::move(flow)), refresh_token_(flow_->opts.RefreshToken) {}

  // The mutex is held only while the refresh token is read or stored, not during the request, so a
  // slow endpoint does not keep other callers waiting on it.
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    std::string refresh_token;
    {
      std::lock_guard lock(mu_);
      refresh_token = refresh_token_;
    }
    if (refresh_token.empty()) return base::Fail(base::Error("auth: token expired and refresh token is not set"));
    url::Values form;
    form.Set("grant_type", "refresh_token");
    form.Set("refresh_token", refresh_token);
    AddURLParams(flow_->opts, form);
    auto fetched = FetchToken(ctx, *flow_, std::move(form));
    if (!fetched) return base::Fail(fetched.error());
    // With "r1" stored, an answer carrying "r2" makes the next call send "r2"; an answer without
    // one leaves "r1" in use. The new value lives only in this object, so another provider starts
    // from opts.RefreshToken again.
    if (!fetched->refresh_token.empty()) {
      std::lock_guard lock(mu_);
      if (fetched->refresh_token != refresh_token_) refresh_token_ = std::move(fetched->refresh_token);
    }
    return std::move(fetched->token);
  }

 private:
  // Must stay declared before refresh_token_: members are initialised in this order, and the
  // constructor reads the options through flow_ once the parameter has been moved from.
  std::shared_ptr<const Flow> flow_;
  mutable std::mutex mu_;
  mutable std::string refresh_token_;  // guarded by mu_
};

// The interactive sign-in, run afresh for every token.
class TokenProviderWithHandler final : public TokenProvider {
 public:
  // REQUIRES: HasHandler is true for the flow's options, since AuthHandlerOpts is dereferenced
  // here and Handler is called in Token.
  explicit TokenProviderWithHandler(std::shared_ptr<const Flow> flow)
      : flow_(std::move(flow)), state_(flow_->opts.AuthHandlerOpts->State) {}

  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    const Options3LO& o = flow_->opts;
    auto answer = o.AuthHandlerOpts->Handler(AuthCodeURL(o, state_));
    if (!answer) return base::Fail(answer.error());
    // A different state means the answer may belong to another sign-in, so its code is not
    // exchanged.
    if (answer->State != state_) return base::Fail(base::Error("auth: state mismatch in 3-legged-OAuth flow"));
    auto fetched = Exchange(ctx, answer->Code);
    if (!fetched) return base::Fail(fetched.error());
    // Only the token is passed on. A refresh token in the answer is dropped, so the next fetch
    // goes through the handler again.
    return std::move(fetched->token);
  }

 private:
  base::Result<Answer3LO> Exchange(const base::ContextPtr& ctx, const std::string& code) const {
    const Options3LO& o = flow_->opts;
    url::Values form;
    form.Set("grant_type", "authorization_code");
    form.Set("code", code);
    // OAuth wants the same redirect_uri here as in the sign-in address. AuthCodeURL uses the same
    // condition, so both requests carry it or neither does.
    if (!o.RedirectURL.empty()) form.Set("redirect_uri", o.RedirectURL);
    if (const auto& pkce = o.AuthHandlerOpts->PKCEOpts; pkce && !pkce->Verifier.empty()) {
      form.Set("code_verifier", pkce->Verifier);
    }
    AddURLParams(o, form);
    return FetchToken(ctx, *flow_, std::move(form));
  }

  std::shared_ptr<const Flow> flow_;
  std::string state_;
};

}  // namespace

// Decodes the body by its media type, then looks for a reported error, a missing access token and
// the expiry, in that order. A body that does not decode gives an auth Error with response and
// body when the status is a failure, and a parse error when it is 2xx.
base::Result<Answer3LO> Parse3LOAnswer(const platform::http::Response& resp, std::string_view answer,
                                       const platform::walltime::Time& now) {
  const bool failed = resp.status_code < 200 || resp.status_code > 299;
  // Response and body are filled in before decoding, so they are present even when the body cannot
  // be read.
  Error err;
  err.response = ResponseOf(resp);
  err.body = answer;
  Answer3LO out;
  std::int64_t expires_in = 0;
  const std::string media_type = MediaType(resp.header.Get("Content-Type"));
  // Plain text is read as a form too. Other types, and an answer without Content-Type, are tried
  // as JSON.
  if (media_type == kFormType || media_type == "text/plain") {
    auto vals = url::ParseQuery(answer);
    if (!vals) {
      if (failed) return base::Fail(MakeError(std::move(err)));
      return base::Fail(base::Errorf("auth: cannot parse response: %w", vals.error()));
    }
    err.code = vals->Get("error");
    err.description = vals->Get("error_description");
    err.uri = vals->Get("error_uri");
    out.token.Value = vals->Get("access_token");
    out.token.Type = vals->Get("token_type");
    auto metadata = std::make_shared<TokenMetadata>();
    // Each key keeps its whole list of values, not a single text.
    for (const auto& [key, values] : vals->map()) (*metadata)[key] = values;
    out.token.Metadata = std::move(metadata);
    out.refresh_token = vals->Get("refresh_token");
    // A missing or malformed expires_in becomes 0 and does not by itself fail the decoding.
    expires_in = DecimalOrZero(vals->Get("expires_in"));
  } else {
    std::string access_token, token_type, refresh_token;
    base::Error decode_err;
    if (auto doc = strictjson::Document::Parse(answer); !doc) {
      decode_err = doc.error();
    } else {
      strictjson::Reader r(doc->root());
      r.String("access_token", access_token)
          .String("token_type", token_type)
          .String("refresh_token", refresh_token)
          .Int("expires_in", expires_in)
          .String("error", err.code)
          .String("error_description", err.description)
          .String("error_uri", err.uri);
      // The chain reports through Err, so one check covers all the fields.
      decode_err = r.Err();
    }
    if (decode_err) {
      if (failed) {
        // Fields read before the faulty one may already be set. Clearing them keeps a partly
        // decoded body from passing for a proper OAuth error.
        err.code.clear();
        err.description.clear();
        err.uri.clear();
        return base::Fail(MakeError(std::move(err)));
      }
      return base::Fail(base::Errorf("auth: cannot parse json: %w", decode_err));
    }
    out.token.Value = std::move(access_token);
    out.token.Type = std::move(token_type);
    out.token.Metadata = MetadataFromJSON(answer);
    out.refresh_token = std::move(refresh_token);
  }
  // Some servers report an error with status 200, so a non-empty "error" fails the answer even if
  // an access token came with it.
  if (failed || !err.code.empty()) return base::Fail(MakeError(std::move(err)));
  if (out.token.Value.empty()) return base::Fail(base::Error("auth: server response missing access_token"));
  auto expiry = ExpiryFromExpiresIn(now, expires_in);
  if (!expiry) return base::Fail(expiry.error());
  // The result has three outcomes: an error, no expiry, or a time. With no expiry the token's
  // field keeps its default.
  if (*expiry) out.token.Expiry = **expiry;
  return out;
}

// Returns the first failure found, or the empty error when the options will do. With a handler the
// client secret and the refresh token may both be missing, since the sign-in supplies a code
// instead.
base::Error Validate(const Options3LO* opts) {
  if (opts == nullptr) return base::Error("auth: options must be provided");
  const bool handler = HasHandler(*opts);
  if (opts->ClientID.empty()) return base::Error("auth: client ID must be provided");
  if (!handler && opts->ClientSecret.empty()) return base::Error("auth: client secret must be provided");
  if (opts->AuthURL.empty()) return base::Error("auth: auth URL must be provided");
  if (opts->TokenURL.empty()) return base::Error("auth: token URL must be provided");
  if (opts->AuthStyle == StyleUnset) return base::Error("auth: auth style must be provided");
  if (!handler && opts->RefreshToken.empty()) return base::Error("auth: refresh token must be provided");
  return base::Error();
}

base::Result<std::shared_ptr<const TokenProvider>> New3LOTokenProvider(const Options3LO* opts) {
  // Has to come first: it rejects null options, which the lines below dereference.
  if (base::Error err = Validate(opts)) return base::Fail(err);
  auto flow = std::make_shared<Flow>();
  flow->opts = *opts;
  flow->client = opts->Client ? opts->Client : internal::DefaultClient();
  flow->logger = transport::hurm::internallog::New(opts->Logger);
  flow->clock = opts->Clock ? opts->Clock : base::RealClock();
  std::shared_ptr<const TokenProvider> tp;
  if (HasHandler(*opts)) {
    tp = std::make_shared<const TokenProviderWithHandler>(flow);
  } else {
    tp = std::make_shared<const TokenProvider3LO>(flow);
  }
  // Both providers fetch anew on each call, so the cache goes in front of them to let a token be
  // reused until EarlyTokenExpiry before its end.
  CachedTokenProviderOptions cache{.ExpiryMargin = opts->EarlyTokenExpiry, .Clock = flow->clock};
  return NewCachedTokenProvider(std::move(tp), &cache);
}

}  // namespace cloud::auth
