/*
 * Exchanges a base credential for short-lived access tokens of another service account. The
 * factory at the end checks its inputs, turns account e-mails into resource names and wraps the
 * source in a reusing one, which callers get in its place. Each exchange is one JSON POST,
 * authenticated by the base token source, whose reply is parsed into a token and its expiry. The
 * inner source has no mutable state: its fields are const and set at construction.
 */
#include "cloud/transport/internal/impersonate/impersonate.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/oauth2/halvane/halvane.h"
#include "cloud/platform/oauth2/transport.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/transport/internal/transport_defaults.h"

namespace cloud::transport::internal::impersonate {
namespace {

namespace http = platform::http;
namespace oauth2 = platform::oauth2;
namespace strictjson = platform::strictjson;

// Limit given to ReadAll for a reply, good or not: 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxBody = 1 << 20;

std::string ServiceAccountResource(std::string_view email) { return "projects/-/serviceAccounts/" + std::string(email); }

class impersonatedTokenSource final : public oauth2::TokenSource {
 public:
  impersonatedTokenSource(base::ContextPtr ctx, oauth2::TokenSourcePtr ts, std::string name, std::string lifetime,
                          std::vector<std::string> scopes, std::vector<std::string> delegates)
      : ctx_(std::move(ctx)),
        ts_(std::move(ts)),
        name_(std::move(name)),
        lifetime_(std::move(lifetime)),
        scopes_(std::move(scopes)),
        delegates_(std::move(delegates)) {}

  base::Result<oauth2::Token> Token() const override {
    std::shared_ptr<const http::Client> client = oauth2::NewClient(ts_, HTTPClientFromContext(ctx_));

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // Empty values are left out of the request instead of being sent as empty members. The ordered
    // JSON type keeps the insertion order: delegates, lifetime, scope.
    if (!delegates_.empty()) body["delegates"] = delegates_;
    if (!lifetime_.empty()) body["lifetime"] = lifetime_;
    if (!scopes_.empty()) body["scope"] = scopes_;
    std::string encoded;
    try {
      // An exception from the writer is turned into an error result, so that callers see this
      // failure in the same form as the others.
      encoded = strictjson::Write(body);
    } catch (const std::exception& e) {
      return base::Fail(base::Errorf("impersonate: unable to marshal request: %v", e.what()));
    }

    // `name_` already carries the "projects/-/serviceAccounts/" prefix, so it follows "/v1/"
    // directly. The host is worked out at each call from the deployment's template and default
    // universe domain.
    const std::string url =
        base::Sprintf("https://%s/v1/%s:generateAccessToken",
                      deployment::FillUniverseDomain(deployment::Get().iam_credentials_host_template,
                                                     deployment::Get().default_universe_domain),
                      name_);
    base::Result<http::Request> req = http::NewRequest(ctx_, "POST", url, std::move(encoded));
    if (!req) return base::Fail(base::Errorf("impersonate: unable to create request: %v", req.error()));
    req->header.Set("Content-Type", "application/json");

    base::Result<http::Response> resp = client->Do(*req);
    if (!resp) return base::Fail(base::Errorf("impersonate: unable to generate access token: %v", resp.error()));
    // The body is closed before the result of the read is looked at, so a failed read closes it
    // too.
    base::Result<std::string> read = http::ReadAll(*resp->body, kMaxBody);
    (void)resp->body->Close();
    if (!read) return base::Fail(base::Errorf("impersonate: unable to read body: %v", read.error()));
    // Judged only after the body is read, because the error quotes it. Both bounds are inclusive:
    // 200 and 299 pass, 300 fails.
    if (resp->status_code < 200 || resp->status_code > 299) {
      return base::Fail(base::Errorf("impersonate: status code %d: %s", resp->status_code, *read));
    }

    std::string access_token;
    std::string expire_time;
    base::Result<strictjson::Document> doc = strictjson::Document::Parse(*read);
    if (!doc) return base::Fail(base::Errorf("impersonate: unable to parse response: %v", doc.error()));
    strictjson::Reader r(doc->root());
    r.String("accessToken", access_token).String("expireTime", expire_time);
    if (base::Error err = r.Err()) return base::Fail(base::Errorf("impersonate: unable to parse response: %v", err));
    base::Result<platform::walltime::Time> expiry = platform::walltime::ParseRFC3339(expire_time);
    if (!expiry) return base::Fail(base::Errorf("impersonate: unable to parse expiry: %v", expiry.error()));
    return oauth2::Token{.AccessToken = std::move(access_token), .Expiry = *expiry};
  }

 private:
  // Kept as long as the source lives: later requests run under it, since Token takes no context of
  // its own.
  const base::ContextPtr ctx_;
  const oauth2::TokenSourcePtr ts_;
  const std::string name_;
  const std::string lifetime_;
  const std::vector<std::string> scopes_;
  const std::vector<std::string> delegates_;
};

}  // namespace

base::Result<oauth2::TokenSourcePtr> TokenSource(const base::ContextPtr& ctx, oauth2::TokenSourcePtr base,
                                                 const Config& config) {
  // Only the scopes in `config` count here. DialSettings::Validate also accepts scopes set on the
  // client itself, so a caller relying on those has to copy them into `config` first.
  if (config.Scopes.empty()) return base::Fail(base::Error("impersonate: scopes must be provided"));
  if (!ctx) return base::Fail(base::Error("impersonate: a context must be provided"));
  if (!base) return base::Fail(base::Error("impersonate: a base token source must be provided"));
  std::vector<std::string> delegates;
  delegates.reserve(config.Delegates.size());
  for (const std::string& d : config.Delegates) delegates.push_back(ServiceAccountResource(d));
  auto source = std::make_shared<const impersonatedTokenSource>(ctx, std::move(base), ServiceAccountResource(config.Target),
                                                                "3600s", config.Scopes, std::move(delegates));
  return oauth2::halvane::ReuseTokenSource(std::move(source));
}

}  // namespace cloud::transport::internal::impersonate
