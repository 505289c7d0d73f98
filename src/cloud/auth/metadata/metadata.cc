/*
 * Reads values from the metadata server over HTTP and turns failures into typed errors. One-shot
 * accessors go through GetWithContext and subscriptions use the long-poll client; both end in
 * GetETag, which sends the request, retries and maps the final status. The project ID, numeric
 * project ID and instance ID pass through process-wide CachedValue objects that call back into the
 * client, so all clients share them. The forms without a context run on the background context.
 */
#include "cloud/auth/metadata/metadata.h"

#include <utility>

#include "base/env.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/metadata/internal/hooks.h"
#include "cloud/auth/metadata/internal/retry.h"
#include "cloud/auth/metadata/internal/state.h"
#include "cloud/auth/metadata/lists.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::metadata {
namespace http = platform::http;
namespace internallog = transport::hurm::internallog;

namespace {

std::string TrimSpace(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string_view StripLeadingSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// The server's host: the environment's, else the fixed address.
std::string MetadataHost() {
  // An empty variable counts as unset. GetETag asks anew on each call, so the host is not fixed
  // when a client is built.
  if (std::string env = base::Getenv(std::string(kMetadataHostEnv).c_str()); !env.empty()) return env;
  return std::string(deployment::kMetadataIP);
}

std::string UserAgent() { return deployment::Get().metadata_user_agent_token + "/0.1"; }

// A response to a read of a service account's token or identity carries a credential, so its
// payload stays out of the log.
bool CarriesCredential(std::string_view path) {
  // Both parts may stand anywhere in the path, so a query does not hide a match:
  // "instance/service-accounts/default/identity?audience=x" is true, while
  // "instance/service-accounts/default/email" is false.
  return path.find("instance/service-accounts/") != std::string_view::npos &&
         (path.find("/token") != std::string_view::npos || path.find("/identity") != std::string_view::npos);
}

std::string DefaultAccount(std::string_view account) { return account.empty() ? "default" : std::string(account); }

// The two HTTP clients of the default client: their own transports, connections made within
// 2 s and probed for keep-alive every 30 s, never through a proxy (the server is link-local).
std::shared_ptr<const http::Client> NewReadClient() {
  http::TransportOptions options{
      .proxy = nullptr,
      .connect_timeout = std::chrono::seconds(2),
      .tls_handshake_timeout = base::Duration::zero(),
      .keep_alive = std::chrono::seconds(30),
      .idle_conn_timeout = std::chrono::seconds(60),
  };
  // The 5 s bound each attempt, not the whole read: with six attempts and the pauses between them,
  // GetETag can take over 30 s before it gives up.
  return std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(options)),
                                              std::chrono::seconds(5));
}

std::shared_ptr<const http::Client> NewLongPollClient() {
  http::TransportOptions options{
      .proxy = nullptr,
      .connect_timeout = std::chrono::seconds(2),
      .tls_handshake_timeout = base::Duration::zero(),
      .keep_alive = std::chrono::seconds(30),
      .idle_conn_timeout = base::Duration::zero(),
  };
  // A long poll can stay unanswered until the value changes, so this client takes kLongPollTimeout
  // where the read client has 5 s, a limit that would cut such waits short.
  return std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(options)),
                                              kLongPollTimeout);
}

// The read's final transport error, saying so when the server never answered in time (the
// client's own time-out, not the caller's context, ended the last attempt).
base::Error Unanswered(const base::ContextPtr& ctx, std::string_view path, base::Error err) {
  // A deadline error can come from the client's limit or from the caller's context; only while ctx
  // is still live is it put down to the server. The %w keeps err in the chain, so callers can
  // still test for kErrDeadlineExceeded.
  if (!base::Is(err, base::kErrDeadlineExceeded) || ctx->Err()) return err;
  return base::Errorf("metadata: the metadata server did not answer %q: %w", path, err);
}

internallog::LoggerPtr NoOpLogger() {
  static const auto* const logger =
      new internallog::LoggerPtr(std::make_shared<const internallog::Logger>(internallog::NoOpHandler()));
  return *logger;
}

}  // namespace

base::Error MakeNotDefinedError(std::string path) {
  auto detail = std::make_shared<NotDefinedError>();
  detail->path = path;
  return base::Error::WithDetail(base::Sprintf("metadata: HVRK metadata %q not defined", path), std::move(detail));
}

bool IsNotDefined(const base::Error& err) { return dynamic_cast<const NotDefinedError*>(err.detail()) != nullptr; }

base::Error MakeError(int code, std::string raw_body) {
  const std::string body = internallog::Redact(raw_body);
  auto detail = std::make_shared<Error>();
  detail->code = code;
  detail->message = body;
  return base::Error::WithDetail(base::Sprintf("compute: Received %d `%s`", code, body), std::move(detail));
}

ClientPtr NewWithOptions() {
  static const auto* const client =
      new ClientPtr(std::make_shared<const Client>(NewReadClient(), NewLongPollClient(), NoOpLogger()));
  return *client;
}

ClientPtr NewWithOptions(const Options& options) {
  internallog::LoggerPtr logger = options.logger ? options.logger : NoOpLogger();
  // Sharing is checked first and wins over options.client. Only the logger is then the caller's
  // own; both HTTP clients are those of the default client.
  if (options.share_default_clients) {
    const ClientPtr& shared = NewWithOptions();
    return std::make_shared<const Client>(shared->hc(), shared->sub_client(), std::move(logger));
  }
  // One given client serves both roles, so its own time-out also limits the long polls of
  // SubscribeWithContext.
  if (options.client) return std::make_shared<const Client>(options.client, options.client, std::move(logger));
  return std::make_shared<const Client>(NewReadClient(), NewLongPollClient(), std::move(logger));
}

Client::Client(std::shared_ptr<const http::Client> hc, std::shared_ptr<const http::Client> sub_client,
               internallog::LoggerPtr logger)
    : hc_(std::move(hc)), sub_client_(std::move(sub_client)), logger_(std::move(logger)) {}

// Sends the GET up to six times and returns the body and ETag of a 200. The retryer judges each
// attempt: a 503 followed by a 200 succeeds, six 503s end in MakeError with code 503, and a 404 is
// final at once and gives the error that IsNotDefined recognises. A failure while reading a body,
// or a body that is too large, returns without a retry.
base::Result<Client::Answer> Client::GetETag(const base::ContextPtr& ctx, std::string_view raw_path,
                                             bool long_poll) const {
  const std::string path(StripLeadingSlashes(raw_path));
  auto built = http::NewRequest(ctx, "GET", "http://" + MetadataHost() + "/computeMetadata/v1/" + path);
  if (!built) return base::Fail(built.error());
  http::Request req = std::move(*built);
  req.header.Set("Metadata-Flavor", "Halvane");
  req.header.Set("User-Agent", UserAgent());

  // One snapshot serves the whole call, so replacing the hooks midway does not mix old and new
  // ones. The retryer is local, which gives each call its full count of retries.
  const std::shared_ptr<const internal::Hooks> hooks = internal::CurrentHooks();
  internal::Retryer retryer(internal::Backoff(hooks->draw), hooks->is_connection_error);
  const http::Client& client = long_poll ? *sub_client_ : *hc_;
  internallog::PayloadFilter response_filter;
  response_filter.no_payload = CarriesCredential(path);

  int status = 0;
  std::string body;
  std::string etag;
  base::Error transport_err;
  while (true) {
    logger_->Debug(ctx, "metadata request", {{"request", internallog::HTTPRequest(&req, "")}});
    auto resp = client.Do(req);
    // Both outcomes are cleared before the attempt is judged. Otherwise a transport error from the
    // first attempt would survive a 200 in the second and make the read fail below.
    status = 0;
    transport_err = base::Error();
    if (resp) {
      status = resp->status_code;
      // One byte more than allowed is requested, so a body of exactly kMaxAnswerSize bytes passes,
      // while a longer one is noticed without being read to its end.
      auto read = http::ReadAll(*resp->body, kMaxAnswerSize + 1);
      if (!read) {
        (void)resp->body->Close();
        return base::Fail(read.error());
      }
      if (read->size() > kMaxAnswerSize) {
        (void)resp->body->Close();
        return base::Fail(base::Errorf("metadata: the answer for %q is larger than %d bytes", path, kMaxAnswerSize));
      }
      body = std::move(*read);
      etag = resp->header.Get("Etag");
      logger_->Debug(ctx, "metadata response",
                     {{"response", internallog::HTTPResponse(&*resp, body, response_filter)}});
      (void)resp->body->Close();
    } else {
      transport_err = resp.error();
    }
    const std::optional<base::Duration> pause = retryer.Retry(status, transport_err);
    if (!pause) break;
    if (base::Error err = base::SleepFor(ctx, *pause)) return base::Fail(err);
  }
  // The transport error is tested first because status is 0 with it and would otherwise be
  // reported as a received code 0.
  if (transport_err) return base::Fail(Unanswered(ctx, path, std::move(transport_err)));
  if (status == 404) return base::Fail(MakeNotDefinedError(path));
  if (status != 200) return base::Fail(MakeError(status, std::move(body)));
  return Answer{std::move(body), std::move(etag)};
}

base::Result<std::string> Client::GetWithContext(const base::ContextPtr& ctx, std::string_view path) const {
  auto answer = GetETag(ctx, path, /*long_poll=*/false);
  if (!answer) return base::Fail(answer.error());
  return std::move(answer->body);
}

base::Result<std::string> Client::Get(std::string_view path) const { return GetWithContext(base::Background(), path); }

base::Result<std::string> Client::GetTrimmed(const base::ContextPtr& ctx, std::string_view path) const {
  auto body = GetWithContext(ctx, path);
  if (!body) return body;
  return TrimSpace(*body);
}

base::Result<std::vector<std::string>> Client::Lines(const base::ContextPtr& ctx, std::string_view path) const {
  auto body = GetWithContext(ctx, path);
  if (!body) return base::Fail(body.error());
  return ParseLines(*body);
}

// The kept value belongs to the process, not to this client: once one client has read it, the
// others get the same answer without a request, whatever their own HTTP client is.
base::Result<std::string> Client::ProjectIDWithContext(const base::ContextPtr& ctx) const {
  return internal::ProjectIDValue().Get(*this, ctx);
}
base::Result<std::string> Client::ProjectID() const { return ProjectIDWithContext(base::Background()); }

base::Result<std::string> Client::NumericProjectIDWithContext(const base::ContextPtr& ctx) const {
  return internal::NumericProjectIDValue().Get(*this, ctx);
}
base::Result<std::string> Client::NumericProjectID() const { return NumericProjectIDWithContext(base::Background()); }

base::Result<std::string> Client::InstanceIDWithContext(const base::ContextPtr& ctx) const {
  return internal::InstanceIDValue().Get(*this, ctx);
}
base::Result<std::string> Client::InstanceID() const { return InstanceIDWithContext(base::Background()); }

base::Result<std::string> Client::InternalIPWithContext(const base::ContextPtr& ctx) const {
  return GetTrimmed(ctx, "instance/network-interfaces/0/ip");
}
base::Result<std::string> Client::InternalIP() const { return InternalIPWithContext(base::Background()); }

base::Result<std::string> Client::ExternalIPWithContext(const base::ContextPtr& ctx) const {
  return GetTrimmed(ctx, "instance/network-interfaces/0/access-configs/0/external-ip");
}
base::Result<std::string> Client::ExternalIP() const { return ExternalIPWithContext(base::Background()); }

base::Result<std::string> Client::EmailWithContext(const base::ContextPtr& ctx, std::string_view service_account) const {
  return GetTrimmed(ctx, "instance/service-accounts/" + DefaultAccount(service_account) + "/email");
}
base::Result<std::string> Client::Email(std::string_view service_account) const {
  return EmailWithContext(base::Background(), service_account);
}

base::Result<std::string> Client::HostnameWithContext(const base::ContextPtr& ctx) const {
  return GetTrimmed(ctx, "instance/hostname");
}
base::Result<std::string> Client::Hostname() const { return HostnameWithContext(base::Background()); }

base::Result<std::string> Client::InstanceNameWithContext(const base::ContextPtr& ctx) const {
  return GetTrimmed(ctx, "instance/name");
}
base::Result<std::string> Client::InstanceName() const { return InstanceNameWithContext(base::Background()); }

base::Result<std::string> Client::ZoneWithContext(const base::ContextPtr& ctx) const {
  auto zone = GetTrimmed(ctx, "instance/zone");
  if (!zone) return zone;
  // Only the part after the last slash is returned: "projects/12/zones/east1-b" gives "east1-b". A
  // value without a slash is returned whole.
  const std::size_t slash = zone->rfind('/');
  return slash == std::string::npos ? *zone : zone->substr(slash + 1);
}
base::Result<std::string> Client::Zone() const { return ZoneWithContext(base::Background()); }

base::Result<std::vector<std::string>> Client::InstanceTagsWithContext(const base::ContextPtr& ctx) const {
  auto body = GetWithContext(ctx, "instance/tags");
  if (!body) return base::Fail(body.error());
  return ParseTags(*body);
}
base::Result<std::vector<std::string>> Client::InstanceTags() const { return InstanceTagsWithContext(base::Background()); }

base::Result<std::vector<std::string>> Client::InstanceAttributesWithContext(const base::ContextPtr& ctx) const {
  return Lines(ctx, "instance/attributes/");
}
base::Result<std::vector<std::string>> Client::InstanceAttributes() const {
  return InstanceAttributesWithContext(base::Background());
}

base::Result<std::vector<std::string>> Client::ProjectAttributesWithContext(const base::ContextPtr& ctx) const {
  return Lines(ctx, "project/attributes/");
}
base::Result<std::vector<std::string>> Client::ProjectAttributes() const {
  return ProjectAttributesWithContext(base::Background());
}

base::Result<std::vector<std::string>> Client::ScopesWithContext(const base::ContextPtr& ctx,
                                                                 std::string_view service_account) const {
  return Lines(ctx, "instance/service-accounts/" + DefaultAccount(service_account) + "/scopes");
}
base::Result<std::vector<std::string>> Client::Scopes(std::string_view service_account) const {
  return ScopesWithContext(base::Background(), service_account);
}

base::Result<std::string> Client::InstanceAttributeValueWithContext(const base::ContextPtr& ctx,
                                                                    std::string_view attr) const {
  return GetWithContext(ctx, "instance/attributes/" + std::string(attr));
}
base::Result<std::string> Client::InstanceAttributeValue(std::string_view attr) const {
  return InstanceAttributeValueWithContext(base::Background(), attr);
}

base::Result<std::string> Client::ProjectAttributeValueWithContext(const base::ContextPtr& ctx,
                                                                   std::string_view attr) const {
  return GetWithContext(ctx, "project/attributes/" + std::string(attr));
}
base::Result<std::string> Client::ProjectAttributeValue(std::string_view attr) const {
  return ProjectAttributeValueWithContext(base::Background(), attr);
}

// Delivers the current value to fn, then polls for the next change, blocking the calling thread.
// An error of the first read, even a 404, is returned without calling fn. Later, a 404 calls fn
// once with "" and false, and its result ends the subscription. An error from fn or an ended
// context ends it too, while other failures lead to a new poll after 5 s.
base::Error Client::SubscribeWithContext(const base::ContextPtr& ctx, std::string_view path,
                                         const SubscribeFunc& fn) const {
  auto first = GetETag(ctx, path, /*long_poll=*/true);
  if (!first) return first.error();
  if (base::Error err = fn(ctx, first->body, true)) return err;

  // last_etag stands last so that the escaped ETag can simply be appended. "instance/tags"
  // continues with "?wait_for_change=true&last_etag=", while "instance/?recursive=true" already
  // has a query and continues with "&".
  const std::string poll_path = std::string(path) + (path.find('?') == std::string_view::npos ? "?" : "&") +
                                "wait_for_change=true&last_etag=";
  std::string etag = std::move(first->etag);
  while (true) {
    auto next = GetETag(ctx, poll_path + platform::url::QueryEscape(etag), /*long_poll=*/true);
    if (!next) {
      const base::Error& err = next.error();
      if (ctx->Err()) return err;
      if (IsNotDefined(err)) return fn(ctx, "", false);
      // The server may be restarting: ask again with the same ETag, unless the caller is gone.
      if (base::Error ctx_err = base::SleepFor(ctx, std::chrono::seconds(5))) return ctx_err;
      continue;
    }
    if (base::Error err = fn(ctx, next->body, true)) return err;
    // The ETag moves on only after a value was delivered, so a failed poll is repeated with the
    // old one and a change made in the meantime can still be reported.
    etag = std::move(next->etag);
  }
}

base::Error Client::Subscribe(std::string_view path, const SimpleSubscribeFunc& fn) const {
  // Capturing fn by reference is enough because SubscribeWithContext calls it only before
  // returning.
  return SubscribeWithContext(base::Background(), path,
                              [&fn](const base::ContextPtr&, const std::string& value, bool ok) { return fn(value, ok); });
}

namespace internal {

// Returns a copy made under the lock, so a later Reset does not touch what callers hold. A failed
// read leaves value_ empty, and the next call asks the server again. The mutex is not recursive,
// so the read must use GetWithContext; an accessor such as ProjectIDWithContext would come back
// here and block on itself.
base::Result<std::string> CachedValue::Get(const Client& client, const base::ContextPtr& ctx) {
  std::lock_guard<std::mutex> l(mu_);
  if (value_) return *value_;
  auto body = client.GetWithContext(ctx, path_);
  if (!body) return body;
  value_ = trim_ ? TrimSpace(*body) : std::move(*body);
  return *value_;
}

void CachedValue::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  value_.reset();
}

CachedValue& ProjectIDValue() {
  static auto* const value = new CachedValue("project/project-id", /*trim=*/true);
  return *value;
}

CachedValue& NumericProjectIDValue() {
  static auto* const value = new CachedValue("project/numeric-project-id", /*trim=*/true);
  return *value;
}

CachedValue& InstanceIDValue() {
  static auto* const value = new CachedValue("instance/id", /*trim=*/true);
  return *value;
}

OnVMAnswer& PackageOnVM() {
  static auto* const answer = new OnVMAnswer();
  return *answer;
}

}  // namespace internal

bool OnHVRKWithContext(const base::ContextPtr& ctx) {
  internal::OnVMAnswer& state = internal::PackageOnVM();
  std::lock_guard<std::mutex> l(state.mu);
  // A false is kept just like a true, so one probe, run with the context of the first caller,
  // settles the answer for later callers until the state is reset.
  if (!state.answer) state.answer = NewWithOptions()->OnHVRKWithContext(ctx);
  return *state.answer;
}

base::Result<std::string> ProjectIDWithContext(const base::ContextPtr& ctx) {
  // Ends in the same ProjectIDValue cache as the method, so the default client sends a request
  // only while no client has read the ID.
  return NewWithOptions()->ProjectIDWithContext(ctx);
}

}  // namespace cloud::auth::metadata
