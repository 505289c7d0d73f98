/*
 * Supplies the allowed-locations header value without making a request wait for the lookup behind
 * it. Token puts the provider into the metadata of the tokens it hands out; GetHeaderValue later
 * answers from cached data and, when that is missing or near its end, starts a detached thread.
 * The thread asks the config provider for the universe and the lookup URL, fetches the data and
 * records the outcome in State, which both sides share under one mutex. Failures start a growing
 * cool-down that holds back further lookups.
 */
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"

#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/internal/regionalaccessboundary/switch_state.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::internal::regionalaccessboundary {
namespace {

namespace http = platform::http;
namespace internallog = ::cloud::transport::hurm::internallog;
using namespace std::chrono_literals;

// Data stored at 12:00 is served without further work up to 17:00, served while a request may
// start its renewal until 18:00, and no longer served from then on.
constexpr base::Duration kDataLifetime = 6h;
constexpr base::Duration kRefreshWindow = 1h;
// Failures in a row double the base of the cool-down: 15, 30, 60, 120 and 240 minutes, then 360,
// because 480 is cut to the maximum. A success sets it back to 15.
constexpr base::Duration kInitialCooldown = 15min;
constexpr base::Duration kMaxCooldown = 6h;
constexpr base::Duration kServerErrorRetryWindow = 60s;

constexpr std::string_view kHVRKNotInitialized =
    "regionalaccessboundary: HVRKConfigProvider not properly initialized (missing ComputeUniverseDomainProvider or "
    "MetadataClient)";

// "host" of "host:port" or "[v6]:port"; the text itself when it carries no port.
std::string_view WithoutPort(std::string_view hostport) {
  // "[::1]:443" gives "::1" without its brackets, while "[::1]" has no port and comes back whole,
  // brackets included.
  if (hostport.starts_with('[')) {
    const auto close = hostport.find(']');
    if (close != std::string_view::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') {
      return hostport.substr(1, close - 1);
    }
    return hostport;
  }
  // A port is cut only when there is exactly one colon. "::1" has more and is returned whole;
  // cutting it at the first colon would leave an empty host.
  const auto colon = hostport.find(':');
  if (colon == std::string_view::npos || hostport.find(':', colon + 1) != std::string_view::npos) return hostport;
  return hostport.substr(0, colon);
}

// The port is dropped because the target's host, with which the result is compared, has lost its
// port too.
std::string DefaultUniverseHost(const std::string& host_template) {
  return std::string(WithoutPort(
      deployment::FillUniverseDomain(host_template, deployment::Get().default_universe_domain)));
}

// Requests to these targets never carry the boundary: the regional endpoints enforce it on their
// own, and the services that mint and look up credentials must not depend on it.
bool IsExcludedTarget(std::string_view target) {
  std::string raw(target);
  // gRPC endpoints come as a bare "host:443"; with a scheme in front, the parser can tell the host
  // from the rest.
  if (raw.find("://") == std::string::npos) raw = "https://" + raw;
  auto u = platform::url::Parse(raw);
  if (!u) return false;
  std::string_view hostport = u->host;
  if (hostport.empty() && u->path.starts_with('/')) hostport = std::string_view(u->path).substr(1);
  // Host names compare without regard to letter case.
  const std::string host = base::AsciiLower(WithoutPort(hostport));

  const deployment::Values& v = deployment::Get();
  for (const std::string* configured : {&v.regional_endpoint_domain, &v.regional_endpoint_sandbox_domain}) {
    // An unset domain must be skipped: with an empty one, the suffix below would be a lone "." and
    // match a host written with a final dot.
    if (configured->empty()) continue;
    const std::string domain = base::AsciiLower(*configured);
    // The dot keeps the match on whole labels: for the domain "rep.example", "a.rep.example"
    // matches and "myrep.example" does not.
    if (host == domain || host.ends_with("." + domain)) return true;
  }
  for (const std::string* tmpl : {&v.iam_host_template, &v.iam_credentials_host_template, &v.sts_host_template}) {
    if (host == base::AsciiLower(DefaultUniverseHost(*tmpl))) return true;
  }
  return false;
}

// The allowed-locations method of the IAM credentials service, whose host stays that of the
// default universe whatever the credential's universe is.
std::string LookupURL(std::string_view path) {
  const deployment::Values& v = deployment::Get();
  return "https://" + deployment::FillUniverseDomain(v.iam_credentials_host_template, v.default_universe_domain) +
         std::string(path);
}

// Its members are const and set once, so calls from several threads need no lock. The same holds
// for the workforce class below.
class WorkloadIdentityPoolConfigProvider final : public ConfigProvider {
 public:
  WorkloadIdentityPoolConfigProvider(std::string project_number, std::string pool_id, std::string universe_domain)
      : project_number_(std::move(project_number)),
        pool_id_(std::move(pool_id)),
        universe_domain_(std::move(universe_domain)) {}
  base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr&) const override {
    // Project "123" and pool "p" give the path
    // "/v1/projects/123/locations/global/workloadIdentityPools/p/allowedLocations".
    return LookupURL(base::Sprintf("/v1/projects/%s/locations/global/workloadIdentityPools/%s/allowedLocations",
                                   project_number_, pool_id_));
  }
  base::Result<std::string> GetUniverseDomain(const base::ContextPtr&) const override { return universe_domain_; }

 private:
  const std::string project_number_;
  const std::string pool_id_;
  const std::string universe_domain_;
};

class WorkforcePoolConfigProvider final : public ConfigProvider {
 public:
  WorkforcePoolConfigProvider(std::string pool_id, std::string universe_domain)
      : pool_id_(std::move(pool_id)), universe_domain_(std::move(universe_domain)) {}
  base::Result<std::string> GetRegionalAccessBoundaryEndpoint(const base::ContextPtr&) const override {
    // No project appears in this path; the pool id alone names a workforce pool.
    return LookupURL(base::Sprintf("/v1/locations/global/workforcePools/%s/allowedLocations", pool_id_));
  }
  base::Result<std::string> GetUniverseDomain(const base::ContextPtr&) const override { return universe_domain_; }

 private:
  const std::string pool_id_;
  const std::string universe_domain_;
};

// For "a@b" the path is "/v1/projects/-/serviceAccounts/a@b/allowedLocations". Shared by the two
// providers that work from an account's e-mail address.
base::Result<std::string> ServiceAccountLookupURL(std::string_view email) {
  return LookupURL("/v1/" + FormatIAMServiceAccountResource(email) + "/allowedLocations");
}

internallog::LoggerPtr Discarding() {
  static const internallog::LoggerPtr logger = std::make_shared<const internallog::Logger>(internallog::NoOpHandler());
  return logger;
}

bool IsServerError(int status) { return status == 500 || status == 502 || status == 503 || status == 504; }

// Reads what is left of a body before a retry, so its connection can serve the next request.
void DrainAndClose(http::Response& resp) {
  // The read stops at kMaxBodySize, so of a longer body the rest stays unread. Errors of the read
  // and the close are ignored, since this response is being given up.
  if (!resp.body) return;
  (void)internal::ReadAll(*resp.body);
  (void)resp.body->Close();
}

}  // namespace

bool IsRegionalAccessBoundaryEnabled() {
  SwitchState& s = GetSwitchState();
  std::lock_guard<std::mutex> lock(s.mu);
  // The environment is read on the first call and the answer kept in the switch state, so a later
  // change of the variable has no effect while that answer is held. Letter case does not matter:
  // "TRUE" and "1" switch it on; "yes", an empty or an unset variable leave it off.
  if (!s.enabled) {
    const std::string value = base::AsciiLower(base::Getenv("HALVANE_AUTH_TRUST_BOUNDARY_ENABLED"));
    s.enabled = value == "true" || value == "1";
  }
  return *s.enabled;
}

SwitchState& GetSwitchState() {
  // Allocated once and not deleted, so it stays usable for code that runs while static objects are
  // being destroyed.
  static SwitchState* const state = new SwitchState;
  return *state;
}

// ---- Config providers ----

base::Result<std::string> ServiceAccountConfig::GetRegionalAccessBoundaryEndpoint(const base::ContextPtr&) const {
  // Without this check the URL would be built with an empty account name,
  // "serviceAccounts//allowedLocations".
  if (email_.empty()) {
    return base::Fail(base::Error("regionalaccessboundary: service account email cannot be empty for config"));
  }
  return ServiceAccountLookupURL(email_);
}

base::Result<std::string> ServiceAccountConfig::GetUniverseDomain(const base::ContextPtr&) const {
  return universe_domain_.empty() ? deployment::Get().default_universe_domain : universe_domain_;
}

base::Result<ConfigProviderPtr> NewExternalAccountConfigProvider(std::string_view audience,
                                                                 std::string_view universe_domain) {
  // The patterns are compiled once, on the first call. Both take the universe domain from the
  // host: "//iam.example.com/..." gives "example.com". They differ in the project part and the
  // kind of pool, so an audience matches at most one.
  static const RE2 workload(
      R"(^//iam\.([^/]+)/projects/([^/]+)/locations/([^/]+)/workloadIdentityPools/([^/]+)/providers/[^/]+$)");
  static const RE2 workforce(R"(^//iam\.([^/]+)/locations/([^/]+)/workforcePools/([^/]+)/providers/[^/]+$)");
  std::string audience_domain, project_number, location, pool_id;
  bool is_workload = false;
  if (RE2::FullMatch(audience, workload, &audience_domain, &project_number, &location, &pool_id)) {
    is_workload = true;
  } else if (!RE2::FullMatch(audience, workforce, &audience_domain, &location, &pool_id)) {
    return base::Fail(base::Errorf("regionalaccessboundary: unknown audience format: %q", audience));
  }
  // A caller may leave the universe out, but one that is given must equal the audience's letter
  // for letter; a difference in case is an error too.
  if (!universe_domain.empty() && universe_domain != audience_domain) {
    return base::Fail(base::Errorf(
        "regionalaccessboundary: provided universe domain (%q) does not match domain in audience (%q)",
        universe_domain, audience_domain));
  }
  std::string domain = universe_domain.empty() ? audience_domain : std::string(universe_domain);
  if (is_workload) {
    return ConfigProviderPtr(std::make_shared<const WorkloadIdentityPoolConfigProvider>(
        std::move(project_number), std::move(pool_id), std::move(domain)));
  }
  return ConfigProviderPtr(std::make_shared<const WorkforcePoolConfigProvider>(std::move(pool_id), std::move(domain)));
}

base::Result<std::string> HVRKConfigProvider::GetRegionalAccessBoundaryEndpoint(const base::ContextPtr& ctx) const {
  if (!universe_domain_provider_ || !universe_domain_provider_->MetadataClient()) {
    return base::Fail(base::Error(std::string(kHVRKNotInitialized)));
  }
  std::string email;
  {
    // sa_mu_ is held only to copy or store the address, not during the metadata read. Callers that
    // arrive together before the first answer may therefore each read it, and each stores what it
    // got.
    std::lock_guard<std::mutex> lock(sa_mu_);
    email = sa_email_;
  }
  if (email.empty()) {
    auto read = universe_domain_provider_->MetadataClient()->EmailWithContext(ctx, "default");
    if (!read) {
      // Nothing is stored on failure, so the next call reads again.
      return base::Fail(base::Errorf("regionalaccessboundary: HVRK config: failed to get service account email: %w",
                                     read.error()));
    }
    email = std::move(*read);
    std::lock_guard<std::mutex> lock(sa_mu_);
    sa_email_ = email;
  }
  return ServiceAccountLookupURL(email);
}

base::Result<std::string> HVRKConfigProvider::GetUniverseDomain(const base::ContextPtr& ctx) const {
  if (!universe_domain_provider_ || !universe_domain_provider_->MetadataClient()) {
    return base::Fail(base::Error(std::string(kHVRKNotInitialized)));
  }
  // Unlike the e-mail address, the domain is read with the lock held: callers that arrive
  // meanwhile wait, and then find the stored answer instead of reading it again.
  std::lock_guard<std::mutex> lock(ud_mu_);
  if (ud_) return *ud_;
  auto property = universe_domain_provider_->GetProperty(ctx);
  base::Result<std::string> answer =
      !property ? base::Fail(base::Errorf("regionalaccessboundary: HVRK config: failed to get universe domain: %w",
                                          property.error()))
      : property->empty() ? base::Result<std::string>(deployment::Get().default_universe_domain)
                          : base::Result<std::string>(std::move(*property));
  // A caller whose own deadline or cancellation cut the read must not fix the answer for the
  // provider's whole life.
  if (!answer && ctx->Err()) return answer;
  ud_ = answer;
  return answer;
}

// ---- DataProvider ----

struct DataProvider::State {
  // These six are filled in by NewProvider before the provider is built and are not reassigned
  // later, so they are read without mu.
  std::shared_ptr<const platform::http::Client> client;
  ConfigProviderPtr config;
  internallog::LoggerPtr logger;
  std::shared_ptr<const TokenProvider> base_provider;
  std::shared_ptr<const base::Clock> clock;
  retry::Draw draw;

  // Whether the credential's universe is the default one; asked by the first lookup and kept
  // (the config providers keep theirs too), so the header path never waits for it.
  enum class Universe { kUnknown, kDefault, kOther };

  // Shared for the common case of reading fresh data, exclusive for every change. It is not
  // recursive: OnSuccess and OnFailure lock it themselves and must be called without it.
  std::shared_mutex mu;
  // The _any kind is needed because std::condition_variable waits only on a lock of std::mutex.
  std::condition_variable_any idle;  // notified when is_fetching is cleared
  // Guarded by mu:
  Universe universe = Universe::kUnknown;
  // Stays in place after it expires and when a renewal fails; readers must compare the time with
  // data_expiry, which means nothing while data is empty.
  std::optional<RegionalAccessBoundaryData> data;
  base::MonoTime data_expiry{};
  // Set by StartLookup and cleared at the end of Fetch; while it is set, no second lookup starts.
  bool is_fetching = false;
  std::optional<base::MonoTime> cooldown_expiry;  // none: no cool-down
  // The base for the next failure, not the length of the cool-down now running.
  base::Duration cooldown_duration = kInitialCooldown;

  // The lifetime counts from the moment of storing, not from the sending of the request. Clearing
  // the cool-down lets the renewal start as soon as its window opens.
  void OnSuccess(RegionalAccessBoundaryData fetched) {
    std::unique_lock lock(mu);
    data = std::move(fetched);
    data_expiry = clock->Monotonic() + kDataLifetime;
    cooldown_expiry.reset();
    cooldown_duration = kInitialCooldown;
  }

  void OnFailure() {
    std::unique_lock lock(mu);
    // Half of the base is fixed and the draw adds to it, which spreads the retries of many
    // processes. For the first failure 7.5 minutes are fixed, and draw gets the other 7.5 as its
    // argument, in ticks and at least 1. Only then is the base doubled for the next failure.
    const base::Duration half = cooldown_duration / 2;
    cooldown_expiry = clock->Monotonic() + half + base::Duration(draw(std::max<std::int64_t>(half.count(), 1)));
    cooldown_duration = std::min(cooldown_duration * 2, kMaxCooldown);
  }

  // The background lookup; clears is_fetching at its end.
  void Fetch(const auth::Token& token) {
    // A context of its own, not the request's: the request that started the lookup may end or be
    // cancelled long before it is done.
    const base::ContextPtr ctx = base::Background(clock);
    FetchOnce(ctx, token);
    // Cleared only after FetchOnce has recorded its outcome, so whoever AwaitLookups wakes sees
    // the new data or cool-down.
    std::unique_lock lock(mu);
    is_fetching = false;
    idle.notify_all();
  }

  void FetchOnce(const base::ContextPtr& ctx, const auth::Token& token) {
    bool universe_known;
    {
      // The lock covers the look at the field only. It is not held during the calls below, which
      // may go over the network, so that header requests are not blocked by them.
      std::shared_lock lock(mu);
      universe_known = universe != Universe::kUnknown;
    }
    // Once known, the universe is not asked for again. A failure leaves it unknown, so the lookup
    // after the cool-down starts with it once more.
    if (!universe_known) {
      auto ud = config->GetUniverseDomain(ctx);
      if (!ud) {
        logger->Warn(ctx, "regionalaccessboundary: error getting universe domain", {internallog::ErrorAttr(ud.error())});
        return OnFailure();
      }
      const bool is_default = ud->empty() || *ud == deployment::Get().default_universe_domain;
      std::unique_lock lock(mu);
      universe = is_default ? Universe::kDefault : Universe::kOther;
      // Another universe is neither success nor failure: no data and no cool-down are recorded,
      // and GetHeaderValue answers "" from the stored value.
      if (!is_default) return;
    }
    auto url = config->GetRegionalAccessBoundaryEndpoint(ctx);
    if (!url) {
      logger->Warn(ctx, "regionalaccessboundary: error getting the lookup endpoint", {internallog::ErrorAttr(url.error())});
      return OnFailure();
    }
    auto fetched = FetchRegionalAccessBoundaryData(ctx, client, *url, &token, logger, draw);
    if (!fetched) {
      logger->Warn(ctx, "regionalaccessboundary: async fetch failed", {internallog::ErrorAttr(fetched.error())});
      return OnFailure();
    }
    OnSuccess(std::move(*fetched));
  }
};

namespace {

// REQUIRES: `state.mu` is held for writing and `state.is_fetching` is false.
void StartLookup(const std::shared_ptr<DataProvider::State>& state, const auth::Token& token) {
  // Set before the thread exists, under the caller's lock, so that no other request can start a
  // second one in between.
  state->is_fetching = true;
  try {
    // The thread is detached, so it holds its own reference to the state and its own copy of the
    // token; the provider and the caller's token may be gone before it ends. Its first use of mu
    // waits until the caller lets go of the lock.
    std::thread([state, token] { state->Fetch(token); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: no lookup either; a later request tries again.
    state->is_fetching = false;
  }
}

}  // namespace

base::Result<auth::Token> DataProvider::Token(const base::ContextPtr& ctx) const {
  auto token = state_->base_provider->Token(ctx);
  if (!token) return token;
  // The map is copied before it is changed, because the base provider may hand out the same shared
  // map with other tokens.
  auto metadata = token->Metadata ? std::make_shared<TokenMetadata>(*token->Metadata) : std::make_shared<TokenMetadata>();
  (*metadata)[std::string(headers::kRegionalAccessBoundaryProviderKey)] =
      std::shared_ptr<const headers::RegionalAccessBoundaryProvider>(shared_from_this());
  token->Metadata = std::move(metadata);
  return token;
}

std::string DataProvider::GetHeaderValue(const base::ContextPtr&, std::string_view target,
                                         const auth::Token& token) const {
  // Checked before the state is touched, so an excluded target starts no lookup. This also keeps
  // calls to the IAM credentials host, where lookups go, from causing lookups.
  if (IsExcludedTarget(target)) return "";
  State& s = *state_;
  const base::MonoTime now = s.clock->Monotonic();
  std::string value;
  bool fresh = false;
  {
    std::shared_lock lock(s.mu);
    if (s.universe == State::Universe::kOther) return "";
    if (s.data && now < s.data_expiry) {
      fresh = true;
      // Copied while the lock is held, since a lookup that ends later replaces the data.
      value = s.data->EncodedLocations;
      // Up to and including the fifth hour, the shared lock is all a request takes. In the last
      // hour the value is kept and the code goes on to see whether a renewal is due.
      if (now <= s.data_expiry - kRefreshWindow) return value;
    }
  }
  // A shared lock cannot be turned into an exclusive one, so it is released first and is_fetching
  // is checked under the new lock.
  std::unique_lock lock(s.mu);
  if (s.is_fetching) return value;
  // The two cases differ only at the exact instant the cool-down ends: with no usable data a
  // lookup may start then, while with fresh data it waits for the next tick.
  const bool cooling = s.cooldown_expiry && (fresh ? now <= *s.cooldown_expiry : now < *s.cooldown_expiry);
  if (!cooling) StartLookup(state_, token);
  // Does not wait for the lookup just started: this request gets the old value while it is fresh,
  // or "" when there is none.
  return value;
}

void DataProvider::AwaitLookups() const {
  // Waits for the lookup now running, if any, and returns at once when there is none. It starts
  // none itself.
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [&] { return !state_->is_fetching; });
}

base::Result<std::shared_ptr<DataProvider>> NewProvider(std::shared_ptr<const platform::http::Client> client,
                                                        ConfigProviderPtr config, internallog::LoggerPtr logger,
                                                        std::shared_ptr<const TokenProvider> base_provider,
                                                        ProviderOptions options) {
  if (!client) return base::Fail(base::Error("regionalaccessboundary: HTTP client cannot be nil for DataProvider"));
  if (!config) return base::Fail(base::Error("regionalaccessboundary: ConfigProvider cannot be nil for DataProvider"));
  if (!base_provider) return base::Fail(base::Error("regionalaccessboundary: TokenProvider cannot be nil for DataProvider"));
  // The state is an object of its own, apart from the provider, so that a lookup thread can keep
  // it alive alone.
  auto state = std::make_shared<DataProvider::State>();
  state->client = std::move(client);
  state->config = std::move(config);
  state->logger = internallog::New(std::move(logger));
  state->base_provider = std::move(base_provider);
  // An empty clock or draw in the options means the real clock and the uniform draw.
  state->clock = options.clock ? std::move(options.clock) : base::RealClock();
  state->draw = options.draw ? std::move(options.draw) : retry::Draw(retry::UniformDraw);
  return std::make_shared<DataProvider>(std::move(state));
}

// ---- The lookup request ----

base::Result<RegionalAccessBoundaryData> FetchRegionalAccessBoundaryData(
    const base::ContextPtr& ctx, const std::shared_ptr<const platform::http::Client>& client, std::string_view url,
    const auth::Token* token, const internallog::LoggerPtr& logger, retry::Draw draw, const SleepFunc& sleep) {
  // The conditional gives a temporary copy of one of the two pointers; binding it to a const
  // reference keeps it alive to the end of the function.
  const internallog::LoggerPtr& log = logger ? logger : Discarding();
  if (!client) return base::Fail(base::Error("regionalaccessboundary: HTTP client is required"));
  if (url.empty()) return base::Fail(base::Error("regionalaccessboundary: URL cannot be empty"));
  auto req = http::NewRequest(ctx, "GET", url);
  if (!req) {
    return base::Fail(
        base::Errorf("regionalaccessboundary: failed to create Regional Access Boundary request: %w", req.error()));
  }
  if (token == nullptr || token->Value.empty()) {
    return base::Fail(base::Error("regionalaccessboundary: access token required for lookup API authentication"));
  }
  // Must come before the request is logged below, which happens with the token already in its
  // header.
  internallog::RememberSecret(token->Value);
  req->header.Set("Authorization", (token->Type.empty() ? std::string("Bearer") : token->Type) + " " + token->Value);
  log->Debug(ctx, "Regional Access Boundary request", {{"request", internallog::HTTPRequest(&*req, "")}});

  retry::Retryer retryer(retry::kDefaultSettings, std::move(draw));
  const base::MonoTime first_send = ctx->clock()->Monotonic();
  // A placeholder, since a Result has to hold something; the first pass of the loop replaces it.
  base::Result<http::Response> resp = base::Fail(base::Error());
  for (;;) {
    resp = client->Do(*req);
    // Status 0 stands for a transport error. It is no server error, so the 60-second window below
    // does not limit such retries; only the retryer does.
    const int status = resp ? resp->status_code : 0;
    std::optional<base::Duration> pause = retryer.Retry(status, resp ? base::Error() : resp.error());
    // The window counts from the first send and includes the coming pause: 50 seconds gone and a
    // pause of 12 make 62, so the loop ends, while a pause of 10 makes exactly 60 and is still
    // taken.
    if (pause && IsServerError(status) && ctx->clock()->Monotonic() - first_send + *pause > kServerErrorRetryWindow) {
      pause.reset();
    }
    if (!pause) break;
    // Reached only when another try follows. The last response leaves the loop with its body
    // unread, because the code below needs it for the data or for the error text.
    if (resp) DrainAndClose(*resp);
    // An error from the sleep ends the whole lookup and is returned as it is, in place of the
    // response's own failure.
    if (base::Error err = sleep(ctx, *pause)) return base::Fail(std::move(err));
  }
  if (!resp) {
    return base::Fail(
        base::Errorf("regionalaccessboundary: failed to fetch Regional Access Boundary: %w", resp.error()));
  }
  auto body = internal::ReadAll(*resp->body);
  (void)resp->body->Close();
  if (!body) {
    return base::Fail(
        base::Errorf("regionalaccessboundary: failed to read Regional Access Boundary response: %w", body.error()));
  }
  log->Debug(ctx, "Regional Access Boundary response", {{"response", internallog::HTTPResponse(&*resp, *body)}});

  // Checked after the body is read, so that the error can quote the server's words, passed through
  // Redact first.
  if (resp->status_code != 200) {
    return base::Fail(base::Errorf("regionalaccessboundary: Regional Access Boundary request failed with status: %s, body: %s",
                                   resp->status, internallog::Redact(*body)));
  }
  RegionalAccessBoundaryData out;
  auto doc = platform::strictjson::Document::Parse(*body);
  base::Error err = doc ? base::Error() : doc.error();
  if (doc) {
    platform::strictjson::Reader reader(doc->root());
    // Both reads share one error state, so a wrong type in either member shows up in the single
    // check of Err.
    reader.Strings("locations", out.Locations).String("encodedLocations", out.EncodedLocations);
    err = reader.Err();
  }
  if (err) {
    return base::Fail(
        base::Errorf("regionalaccessboundary: failed to unmarshal Regional Access Boundary response: %w", err));
  }
  // Refused here so that stored data always has a header value; an empty answer from
  // GetHeaderValue then means that there was no usable data or that the boundary does not apply.
  // An empty list of locations is accepted.
  if (out.EncodedLocations.empty()) {
    return base::Fail(base::Error("regionalaccessboundary: invalid API response: encodedLocations is empty"));
  }
  return out;
}

}  // namespace cloud::auth::internal::regionalaccessboundary
