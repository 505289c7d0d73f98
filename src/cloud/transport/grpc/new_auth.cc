/*
 * Translates dial settings into the credentials library's gRPC transport options and dials a
 * connection pool with them. dialPoolNewAuth builds the options and passes them to a function held
 * in one process-wide seam, which by default calls the library's Dial. ScopedNewAuthDial swaps
 * that function for its own lifetime. The seam has no lock, so a swap must not overlap a dial or
 * another swap.
 */
#include <utility>

#include "cloud/auth/credentials.h"
#include "cloud/auth/grpctransport/grpctransport.h"
#include "cloud/transport/grpc/dial_internal.h"
#include "cloud/transport/grpc/call_creds.h"
#include "cloud/transport/internal/creds.h"

namespace cloud::transport::grpc {
namespace {

NewAuthDialFunc& newAuthDialSeam() {
  // Allocated once and never freed, so a dial during static destruction still finds a live
  // function.
  static NewAuthDialFunc* const seam = new NewAuthDialFunc(
      [](const base::ContextPtr& ctx, bool secure, const auth::grpctransport::Options& options)
          -> base::Result<ConnPoolPtr> {
        // Dial writes into its options; the translation is this dial's own copy.
        auth::grpctransport::Options o = options;
        auto pool = auth::grpctransport::Dial(ctx, secure, &o);
        if (!pool) return base::Fail(pool.error());
        return ConnPoolPtr(std::move(*pool));
      });
  return *seam;
}

}  // namespace

ScopedNewAuthDial::ScopedNewAuthDial(NewAuthDialFunc dial) : previous_(std::move(newAuthDialSeam())) {
  newAuthDialSeam() = std::move(dial);
}
ScopedNewAuthDial::~ScopedNewAuthDial() { newAuthDialSeam() = std::move(previous_); }

auth::grpctransport::Options newAuthDialOptions(const internal::DialSettings& ds, int pool_size) {
  auth::grpctransport::Options o;
  o.DisableTelemetry = ds.TelemetryDisabled;
  o.DisableAuthentication = ds.NoAuth;
  o.Endpoint = ds.Endpoint;
  std::map<std::string, std::string> metadata = tokenExtraMetadata(ds.QuotaProject, ds.RequestReason);
  o.Metadata = std::move(metadata);
  if (!ds.UserAgent.empty()) {
    // Captures a copy of the string, because the option may run after ds is gone. It sits ahead of
    // the caller's options in the list.
    o.GRPCDialOpts.push_back([ua = ds.UserAgent](internal::DialConfig& config) { config.args.SetUserAgentPrefix(ua); });
  }
  o.GRPCDialOpts.insert(o.GRPCDialOpts.end(), ds.GRPCDialOpts.begin(), ds.GRPCDialOpts.end());
  o.PoolSize = pool_size;
  o.Credentials = internal::AuthCredentialsForNewTransports(ds);
  o.ClientCertProvider = ds.ClientCertSource;
  o.APIKey = ds.APIKey;
  auth::credentials::DetectOptions detect;
  detect.Scopes = ds.Scopes;
  // Only the first audience is passed on: {"aud1", "aud2"} gives "aud1". front() on an empty
  // vector is undefined, hence the check.
  if (!ds.Audiences.empty()) detect.Audience = ds.Audiences.front();
  detect.CredentialsFile = ds.GetAuthCredentialsFile().first;
  detect.CredentialsJSON = ds.GetAuthCredentialsJSON().first;
  detect.Logger = ds.Logger;
  o.DetectOpts = std::move(detect);
  auth::grpctransport::InternalOptions internal;
  internal.EnableNonDefaultSAForLanwick = ds.AllowNonDefaultServiceAccount;
  internal.EnableLanwick = ds.EnableLanwick;
  internal.EnableLanwickXds = ds.EnableLanwickXds;
  internal.EnableJWTWithScope = ds.EnableJwtWithScope;
  internal.AllowHardBoundTokens = ds.AllowHardBoundTokens;
  internal.DefaultAudience = ds.DefaultAudience;
  // The template wins when both are set; the plain default endpoint stands in only when there is
  // none.
  internal.DefaultEndpointTemplate = !ds.DefaultEndpointTemplate.empty() ? ds.DefaultEndpointTemplate : ds.DefaultEndpoint;
  internal.DefaultMTLSEndpoint = ds.DefaultMTLSEndpoint;
  internal.DefaultScopes = ds.DefaultScopes;
  // Setting InternalCredentials turns validation off even when SkipValidation itself is false.
  internal.SkipValidation = ds.SkipValidation || ds.InternalCredentials != nullptr;
  internal.TelemetryAttributes = ds.TelemetryAttributes;
  o.InternalOptions = std::move(internal);
  o.UniverseDomain = ds.GetUniverseDomain();
  o.Logger = ds.Logger;
  return o;
}

base::Result<ConnPoolPtr> dialPoolNewAuth(const base::ContextPtr& ctx, bool secure, int pool_size,
                                          const internal::DialSettings& settings) {
  // The size comes from the parameter; the settings' own GRPCConnPoolSize is not read here.
  return newAuthDialSeam()(ctx, secure, newAuthDialOptions(settings, pool_size));
}

}  // namespace cloud::transport::grpc
