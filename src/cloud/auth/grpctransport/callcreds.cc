#include "cloud/auth/grpctransport/callcreds.h"

#include <grpc/grpc_security_constants.h>
#include <grpcpp/security/auth_context.h>
#include <grpcpp/security/credentials.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/transport/transport.h"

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
  for (const auto& [k, v] : md) out->emplace(base::AsciiLower(k), v);
}

::grpc::Status failed(const base::Error& err) {
  return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, err.message());
}

class keyPlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  explicit keyPlugin(std::shared_ptr<const grpcKeyProvider> p) : p_(std::move(p)) {}
  ::grpc::Status GetMetadata(::grpc::string_ref, ::grpc::string_ref, const ::grpc::AuthContext& auth_context,
                             std::multimap<::grpc::string, ::grpc::string>* metadata) override {
    if (base::Error err = checkTransportSecurity(p_->RequireTransportSecurity(), auth_context)) return failed(err);
    handOver(p_->GetRequestMetadata(base::Background()), metadata);
    return ::grpc::Status::OK;
  }
  ::grpc::string DebugString() override { return "grpctransport API key credentials"; }

 private:
  const std::shared_ptr<const grpcKeyProvider> p_;
};

class credentialsPlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  explicit credentialsPlugin(std::shared_ptr<const grpcCredentialsProvider> p) : p_(std::move(p)) {}
  ::grpc::Status GetMetadata(::grpc::string_ref, ::grpc::string_ref, const ::grpc::AuthContext& auth_context,
                             std::multimap<::grpc::string, ::grpc::string>* metadata) override {
    auto md = p_->GetRequestMetadata(base::Background(), auth_context);
    if (!md) return failed(md.error());
    handOver(*md, metadata);
    return ::grpc::Status::OK;
  }
  ::grpc::string DebugString() override { return "grpctransport token credentials"; }

 private:
  const std::shared_ptr<const grpcCredentialsProvider> p_;
};

}  // namespace

Metadata grpcKeyProvider::GetRequestMetadata(const base::ContextPtr& /*ctx*/) const {
  Metadata md{{kAPIKeyMetadataKey, apiKey_}};
  addFixed(metadata_, md);
  return md;
}

base::Result<Metadata> grpcCredentialsProvider::GetRequestMetadata(const base::ContextPtr& ctx,
                                                                   const ::grpc::AuthContext& auth_context) const {
  auto token = creds_->Token(ctx);
  if (!token) return base::Fail(token.error());
  if (token->MetadataString(kTokenSourceKey) != kComputeMetadataSource) {
    auto credsUniverseDomain = creds_->UniverseDomain(ctx);
    if (!credsUniverseDomain) return base::Fail(credsUniverseDomain.error());
    if (base::Error err = internal::transport::ValidateUniverseDomain(
            internal::transport::ClientUniverseDomain(clientUniverseDomain_), *credsUniverseDomain)) {
      return base::Fail(err);
    }
  }
  if (base::Error err = checkTransportSecurity(secure_, auth_context)) return base::Fail(err);
  Metadata md;
  internal::headers::SetAuthMetadata(ctx, *token, endpoint_, md);
  addFixed(metadata_, md);
  return md;
}

base::Error checkTransportSecurity(bool secure, const ::grpc::AuthContext& auth_context) {
  if (!secure) return base::Error();
  std::vector<::grpc::string_ref> level = auth_context.FindPropertyValues(GRPC_TRANSPORT_SECURITY_LEVEL_PROPERTY_NAME);
  if (!level.empty() && std::string_view(level.front().data(), level.front().size()) == kPrivacyAndIntegrity) {
    return base::Error();
  }
  // A connection that reports no level is not known to protect the credentials either.
  const std::string have = level.empty() ? "unknown" : std::string(level.front().data(), level.front().size());
  base::Error check(base::Sprintf("the connection's security level %s is below privacy and integrity", have));
  return base::Errorf("unable to transfer credentials PerRPCCredentials: %v", check);
}

std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcKeyProvider> provider) {
  return ::grpc::experimental::MetadataCredentialsFromPlugin(std::make_unique<keyPlugin>(std::move(provider)),
                                                             GRPC_SECURITY_NONE);
}

std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider) {
  return ::grpc::experimental::MetadataCredentialsFromPlugin(std::make_unique<credentialsPlugin>(std::move(provider)),
                                                             GRPC_SECURITY_NONE);
}

}  // namespace cloud::auth::grpctransport
