// The per-call credentials of the credentials library's gRPC connections. Before each call gRPC
// asks the connection's provider for metadata: grpcCredentialsProvider gives an access token of
// the credentials (with the regional access boundary) and the connection's fixed metadata,
// after checking the universe domain; grpcKeyProvider gives an API key and the fixed metadata.
//
// Both are registered with gRPC at the lowest security level, so they also work on plaintext
// connections; a provider made with `secure` does gRPC's check itself: the call's connection
// must have privacy and integrity, else the call fails without being sent. A token goes in clear
// only to this machine: on a connection without privacy and integrity whose target is not a
// loopback host or a unix socket, grpcCredentialsProvider fails the call before it fetches a
// token. The keys of the fixed metadata are kept as given (a fixed entry replaces a written key
// of exactly the same name) and lowered only as the metadata is handed to gRPC, which accepts
// lower-case keys alone.
//
// Providers hold only values fixed at creation and may be used from any thread at once. gRPC
// runs them off the call's thread and they block while a token is fetched; gRPC hands them no
// call context, so the credentials of each call are made for that call (WithPerCallCredentials)
// and the fetch runs under the call's deadline.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace grpc {
class AuthContext;
class CallCredentials;
}  // namespace grpc
namespace cloud::auth {
class Credentials;
}

namespace cloud::auth::grpctransport {

using Metadata = std::map<std::string, std::string>;

// The metadata key of an API key.
inline constexpr char kAPIKeyMetadataKey[] = "X-hlvn-api-key";

class grpcKeyProvider {
 public:
  grpcKeyProvider(std::string apiKey, std::optional<Metadata> metadata, bool secure)
      : apiKey_(std::move(apiKey)), metadata_(std::move(metadata)), secure_(secure) {}

  // "X-hlvn-api-key" with the key, then the fixed metadata. Never fails.
  Metadata GetRequestMetadata(const base::ContextPtr& ctx) const;
  bool RequireTransportSecurity() const { return secure_; }

 private:
  const std::string apiKey_;
  const std::optional<Metadata> metadata_;
  const bool secure_;
};

class grpcCredentialsProvider {
 public:
  // REQUIRES: `creds` is not null.
  grpcCredentialsProvider(std::shared_ptr<const Credentials> creds, bool secure, std::optional<Metadata> metadata,
                          std::string clientUniverseDomain, std::string endpoint)
      : creds_(std::move(creds)),
        secure_(secure),
        metadata_(std::move(metadata)),
        clientUniverseDomain_(std::move(clientUniverseDomain)),
        endpoint_(std::move(endpoint)) {}

  // First the cleartext check: a connection without privacy and integrity (as `auth_context`
  // reports it) to a target that is not local fails with "grpctransport: a bearer token is sent
  // only over TLS or to a loopback host, not in clear to "<target>"". Then a token of the
  // credentials, then (unless the token comes from the VM metadata server) the universe-domain
  // check, then, with `secure`, the security level of the call's connection; the metadata is the
  // token's ("authorization", "x-allowed-locations") with the fixed metadata over it. Errors:
  // the token's, the universe domain's, and "unable to transfer credentials PerRPCCredentials: %v".
  base::Result<Metadata> GetRequestMetadata(const base::ContextPtr& ctx, const ::grpc::AuthContext& auth_context) const;
  bool RequireTransportSecurity() const { return secure_; }

 private:
  const std::shared_ptr<const Credentials> creds_;
  const bool secure_;
  const std::optional<Metadata> metadata_;
  // Empty: HALVANE_CLOUD_UNIVERSE_DOMAIN when set, else the default universe domain.
  const std::string clientUniverseDomain_;
  const std::string endpoint_;
};

// None when `secure` is off or the connection reports privacy and integrity, else the error
// of the check wrapped into "unable to transfer credentials PerRPCCredentials: %v".
base::Error checkTransportSecurity(bool secure, const ::grpc::AuthContext& auth_context);

// gRPC call credentials over a provider, at the lowest security level, whose fetches end at
// `deadline` (TimePoint::max(): none).
std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcKeyProvider> provider,
                                                            base::TimePoint deadline = base::TimePoint::max());
std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider,
                                                            base::TimePoint deadline = base::TimePoint::max());

// The call credentials of one call, made for its deadline (TimePoint::max(): none).
using CallCredentialsFactory = std::function<std::shared_ptr<::grpc::CallCredentials>(base::TimePoint deadline)>;
// NewCallCredentials of the provider, for each call's deadline.
CallCredentialsFactory PerCallCredentials(std::shared_ptr<const grpcKeyProvider> provider);
CallCredentialsFactory PerCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider);

// A dial option that gives every call on the channel the credentials `factory` makes for the
// call's deadline, ahead of any credentials the call brings itself. It works on plaintext
// channels too, with which gRPC composes no call credentials.
transport::internal::GRPCDialOption WithPerCallCredentials(CallCredentialsFactory factory);

// Whether the gRPC target `target` ("host:port", "dns:///host:port", "ipv4:" or "ipv6:" and an
// address, "unix:path") is this machine: a unix socket, or a host that url::IsLoopbackHost takes.
bool isLocalTarget(std::string_view target);

}  // namespace cloud::auth::grpctransport
