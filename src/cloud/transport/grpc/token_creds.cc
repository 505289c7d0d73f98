#include "cloud/transport/grpc/token_creds.h"

#include <grpcpp/security/credentials.h>

#include <chrono>
#include <utility>

#include "cloud/auth/oauth2adapt/oauth2adapt.h"
#include "cloud/auth/token_cache.h"
#include "cloud/platform/oauth2/grpccreds/grpccreds.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/transport/grpc/call_creds.h"
#include "cloud/transport/internal/creds.h"

namespace cloud::transport::grpc {
namespace {

namespace oauth2 = platform::oauth2;

// Tries the asynchronous refresh of a cached source beside the source itself: its failures are
// reported to the handler, while callers always get the source's own answer.
class DryRunAsync final : public oauth2::TokenSource {
 public:
  DryRunAsync(oauth2::TokenSourcePtr source, std::function<void()> err_handler)
      : async_(asyncSource(source)), sync_(std::move(source)), err_handler_(std::move(err_handler)) {}

  base::Result<oauth2::Token> Token() const override {
    if (!async_->Token()) err_handler_();
    return sync_->Token();
  }

 private:
  static oauth2::TokenSourcePtr asyncSource(const oauth2::TokenSourcePtr& source) {
    auth::CachedTokenProviderOptions options;
    options.ExpiryMargin = std::chrono::seconds(225);
    return auth::oauth2adapt::TokenSourceFromTokenProvider(
        auth::NewCachedTokenProvider(auth::oauth2adapt::TokenProviderFromTokenSource(source), &options));
  }

  const oauth2::TokenSourcePtr async_;
  const oauth2::TokenSourcePtr sync_;
  const std::function<void()> err_handler_;
};

}  // namespace

oauth2::TokenSourcePtr dryRunAsync(oauth2::TokenSourcePtr source, std::function<void()> err_handler) {
  return std::make_shared<const DryRunAsync>(std::move(source), std::move(err_handler));
}

base::Result<TokenAuth> tokenAuth(const base::ContextPtr& ctx, const internal::DialSettings& settings) {
  auto creds = internal::Creds(ctx, settings);
  if (!creds) return base::Fail(creds.error());
  const oauth2::TokenSourcePtr own = (*creds)->TokenSource;
  if (own == nullptr) return base::Fail(base::Error("grpctransport: the credentials have no token source"));
  oauth2::TokenSourcePtr source = own;
  if (settings.EnableAsyncRefreshDryRun) source = dryRunAsync(source, settings.EnableAsyncRefreshDryRun);

  TokenAuth auth;
  auth.token = oauth2::grpccreds::TokenSourceCredentials(own);
  auth.with_metadata = oauth2::grpccreds::TokenSourceCredentials(source);
  if (auto extra = StaticMetadataCredentials(tokenExtraMetadata(
          internal::GetQuotaProject(creds->get(), settings.QuotaProject), settings.RequestReason))) {
    auth.with_metadata = ::grpc::CompositeCallCredentials(auth.with_metadata, extra);
  }
  auth.direct_path_compatible = [own, allow_any = settings.AllowNonDefaultServiceAccount] {
    auto token = own->Token();
    if (!token) return false;
    return allow_any || (token->ExtraString("oauth2.halvane.tokenSource") == "compute-metadata" &&
                         token->ExtraString("oauth2.halvane.serviceAccount") == "default");
  };
  return auth;
}

}  // namespace cloud::transport::grpc
