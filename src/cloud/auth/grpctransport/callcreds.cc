/*
 * Turns a provider's answer into the metadata gRPC sends with a call. The interceptor factory of
 * WithPerCallCredentials runs as each call is created, asks its CallCredentialsFactory for
 * credentials bound to that call's deadline and sets them on the client context. When gRPC later
 * needs metadata, the plugin inside those credentials builds a context from the deadline, asks its
 * provider, and hands the entries over with lower-case keys or returns the failure as a status.
 * Calls share the provider, which is constant, while plugins are made per call.
 */
#include "cloud/auth/grpctransport/callcreds.h"

#include <grpc/grpc_security_constants.h>
#include <grpcpp/security/auth_context.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/grpctransport/directpath.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/transport/transport.h"
#include "cloud/platform/url/url.h"

namespace cloud::auth::grpctransport {
namespace {

constexpr std::string_view kTokenSourceKey = "auth.halvane.tokenSource";
constexpr std::string_view kComputeMetadataSource = "compute-metadata";
constexpr std::string_view kPrivacyAndIntegrity = "TSI_PRIVACY_AND_INTEGRITY";

// Every fixed entry over what is already in `md`; an entry replaces a key of the same name.
void addFixed(const std::optional<Metadata>& fixed, Metadata& md) {
  if (!fixed) return;
  for (const auto& [k, v] : *fixed) md[k] = v;
}

// `md` as gRPC takes it: lower-case keys.
void handOver(const Metadata& md, std::multimap<::grpc::string, ::grpc::string>* out) {
  // Keys are lowered after the map is complete, so names differing only in case stay apart in `md`
  // and both go out: "X-hlvn-api-key" and a fixed "x-hlvn-api-key" become two entries under one
  // key.
  for (const auto& [k, v] : md) out->emplace(base::AsciiLower(k), v);
}

::grpc::Status failed(const base::Error& err) {
  // Only the error's text crosses into gRPC; its cause and details are not carried by the status.
  return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, err.message());
}

// The context of one call's fetch: none of the call's values reach the plugin, only its deadline.
struct CallContext {
  base::ContextPtr ctx;
  // Takes the cancel function of a deadline context, so the CallContext must stay in a local
  // variable until the provider has returned.
  base::CancelOnReturn release;
};
CallContext ContextFor(base::TimePoint deadline) {
  // TimePoint::max() means no deadline: the fetch runs on the background context and there is
  // nothing to cancel.
  if (deadline == base::TimePoint::max()) return {base::Background(), {}};
  auto [ctx, cancel] = base::WithDeadline(base::Background(), deadline);
  return {ctx, {cancel}};
}

class keyPlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  keyPlugin(std::shared_ptr<const grpcKeyProvider> p, base::TimePoint deadline) : p_(std::move(p)), deadline_(deadline) {}
  ::grpc::Status GetMetadata(::grpc::string_ref, ::grpc::string_ref, const ::grpc::AuthContext& auth_context,
                             std::multimap<::grpc::string, ::grpc::string>* metadata) override {
    // The check comes before the key is read into any metadata, so a refused connection leaves
    // `metadata` untouched. Unlike the token provider, this one has no cleartext rule of its own:
    // without `secure` the key goes out on any connection.
    if (base::Error err = checkTransportSecurity(p_->RequireTransportSecurity(), auth_context)) return failed(err);
    CallContext call = ContextFor(deadline_);
    handOver(p_->GetRequestMetadata(call.ctx), metadata);
    return ::grpc::Status::OK;
  }
  ::grpc::string DebugString() override { return "grpctransport API key credentials"; }

 private:
  const std::shared_ptr<const grpcKeyProvider> p_;
  const base::TimePoint deadline_;
};

class credentialsPlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  credentialsPlugin(std::shared_ptr<const grpcCredentialsProvider> p, base::TimePoint deadline)
      : p_(std::move(p)), deadline_(deadline) {}
  ::grpc::Status GetMetadata(::grpc::string_ref, ::grpc::string_ref, const ::grpc::AuthContext& auth_context,
                             std::multimap<::grpc::string, ::grpc::string>* metadata) override {
    CallContext call = ContextFor(deadline_);
    // The connection's properties go to the provider, because its cleartext check must run before
    // the token fetch and its `secure` check after it; the plugin makes no check itself.
    auto md = p_->GetRequestMetadata(call.ctx, auth_context);
    if (!md) return failed(md.error());
    handOver(*md, metadata);
    return ::grpc::Status::OK;
  }
  ::grpc::string DebugString() override { return "grpctransport token credentials"; }

 private:
  const std::shared_ptr<const grpcCredentialsProvider> p_;
  const base::TimePoint deadline_;
};

// Gives every call the credentials made for its deadline, ahead of any the call brings itself.
class perCallAttacher final : public ::grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit perCallAttacher(CallCredentialsFactory factory) : factory_(std::move(factory)) {}
  ::grpc::experimental::Interceptor* CreateClientInterceptor(::grpc::experimental::ClientRpcInfo* info) override {
    ::grpc::ClientContext* ctx = info->client_context();
    // A call without a deadline reports time_point::max(), which ContextFor later takes as no
    // deadline. The deadline is read here, so it has to be set on the context before the call is
    // created.
    std::shared_ptr<::grpc::CallCredentials> creds = factory_(ctx->deadline());
    std::shared_ptr<::grpc::CallCredentials> own = ctx->credentials();
    // The composite needs two credentials, so it is built only when the call brought its own. With
    // both, each contributes its metadata to the call.
    ctx->set_credentials(own ? ::grpc::CompositeCallCredentials(creds, own) : creds);
    // Null adds no interceptor to the call: the work is complete once the context holds the
    // credentials.
    return nullptr;
  }

 private:
  const CallCredentialsFactory factory_;
};

bool hasPrivacyAndIntegrity(const ::grpc::AuthContext& auth_context) {
  // The level is a text property and only its first value counts. It must equal the constant
  // exactly, so a connection with integrity alone, or one that reports nothing, is refused.
  std::vector<::grpc::string_ref> level = auth_context.FindPropertyValues(GRPC_TRANSPORT_SECURITY_LEVEL_PROPERTY_NAME);
  return !level.empty() && std::string_view(level.front().data(), level.front().size()) == kPrivacyAndIntegrity;
}

}  // namespace

Metadata grpcKeyProvider::GetRequestMetadata(const base::ContextPtr& /*ctx*/) const {
  Metadata md{{kAPIKeyMetadataKey, apiKey_}};
  // Added last, so a fixed entry named exactly like the key's entry takes its place.
  addFixed(metadata_, md);
  return md;
}

base::Result<Metadata> grpcCredentialsProvider::GetRequestMetadata(const base::ContextPtr& ctx,
                                                                   const ::grpc::AuthContext& auth_context) const {
  if (!hasPrivacyAndIntegrity(auth_context) && !isLocalTarget(endpoint_)) {
    return base::Fail(base::Errorf(
        "grpctransport: a bearer token is sent only over TLS or to a loopback host, not in clear to %q", endpoint_));
  }
  auto token = creds_->Token(ctx);
  if (!token) return base::Fail(token.error());
  // A token marked as coming from the metadata server skips the comparison and the UniverseDomain
  // call, which can itself fail. For other tokens both sides must be known before the token is
  // released.
  if (token->MetadataString(kTokenSourceKey) != kComputeMetadataSource) {
    auto credsUniverseDomain = creds_->UniverseDomain(ctx);
    if (!credsUniverseDomain) return base::Fail(credsUniverseDomain.error());
    if (base::Error err = internal::transport::ValidateUniverseDomain(
            internal::transport::ClientUniverseDomain(clientUniverseDomain_), *credsUniverseDomain)) {
      return base::Fail(err);
    }
  }
  // A plaintext loopback connection passes the first check but still fails here when `secure_` is
  // set.
  if (base::Error err = checkTransportSecurity(secure_, auth_context)) return base::Fail(err);
  Metadata md;
  internal::headers::SetAuthMetadata(ctx, *token, endpoint_, md);
  addFixed(metadata_, md);
  return md;
}

base::Error checkTransportSecurity(bool secure, const ::grpc::AuthContext& auth_context) {
  // With `secure` off the level is not looked at, so even a connection reporting none passes.
  if (!secure || hasPrivacyAndIntegrity(auth_context)) return base::Error();
  std::vector<::grpc::string_ref> level = auth_context.FindPropertyValues(GRPC_TRANSPORT_SECURITY_LEVEL_PROPERTY_NAME);
  // A connection that reports no level is not known to protect the credentials either.
  const std::string have = level.empty() ? "unknown" : std::string(level.front().data(), level.front().size());
  base::Error check(base::Sprintf("the connection's security level %s is below privacy and integrity", have));
  return base::Errorf("unable to transfer credentials PerRPCCredentials: %v", check);
}

std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcKeyProvider> provider,
                                                            base::TimePoint deadline) {
  // A higher minimum would make gRPC refuse the plugin on plaintext connections before GetMetadata
  // could apply the provider's own rule.
  return ::grpc::experimental::MetadataCredentialsFromPlugin(
      std::make_unique<keyPlugin>(std::move(provider), deadline), GRPC_SECURITY_NONE);
}

std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider,
                                                            base::TimePoint deadline) {
  return ::grpc::experimental::MetadataCredentialsFromPlugin(
      std::make_unique<credentialsPlugin>(std::move(provider), deadline), GRPC_SECURITY_NONE);
}

CallCredentialsFactory PerCallCredentials(std::shared_ptr<const grpcKeyProvider> provider) {
  // The lambda keeps the provider alive for as long as the factory exists, and each call's plugin
  // holds a further reference.
  return [provider = std::move(provider)](base::TimePoint deadline) { return NewCallCredentials(provider, deadline); };
}

CallCredentialsFactory PerCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider) {
  return [provider = std::move(provider)](base::TimePoint deadline) { return NewCallCredentials(provider, deadline); };
}

transport::internal::GRPCDialOption WithPerCallCredentials(CallCredentialsFactory factory) {
  return [attacher = std::make_shared<perCallAttacher>(std::move(factory))](transport::internal::DialConfig& config) {
    // Placed at the front so that the factories already in the config see a context that has its
    // credentials. Configs dialled with the same option share one attacher.
    config.interceptors.insert(config.interceptors.begin(), attacher);
  };
}

bool isLocalTarget(std::string_view target) {
  // Socket targets are settled first, since they name a path and have no host to test.
  if (target.starts_with("unix:") || target.starts_with("unix-abstract:")) return true;
  for (std::string_view scheme : {"ipv4:", "ipv6:"}) {
    if (target.starts_with(scheme)) {
      target.remove_prefix(scheme.size());
      break;
    }
  }
  return platform::url::IsLoopbackHost(extractHostPort(target).first);
}

}  // namespace cloud::auth::grpctransport
