// The per-call credentials of the credentials library's gRPC connections. Before each call gRPC
// asks the connection's provider for metadata: grpcCredentialsProvider gives an access token of
// the credentials (with the regional access boundary) and the connection's fixed metadata,
// after checking the universe domain; grpcKeyProvider gives an API key and the fixed metadata.
//
// Both are registered with gRPC at the lowest security level, so they also work on plaintext
// connections; a provider made with `secure` does gRPC's check itself: the call's connection
// must have privacy and integrity, else the call fails without being sent. The keys of the
// fixed metadata are kept as given (a fixed entry replaces a written key of exactly the same
// name) and lowered only as the metadata is handed to gRPC, which accepts lower-case keys alone.
//
// Providers hold only values fixed at creation and may be used from any thread at once. gRPC
// runs them off the call's thread and they block while a token is fetched; gRPC gives them no
// call context, so the fetch runs under a background context.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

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

  // A token of the credentials, then (unless the token comes from the VM metadata server) the
  // universe-domain check, then, with `secure`, the security level of the call's connection as
  // `auth_context` reports it; the metadata is the token's ("authorization",
  // "x-allowed-locations") with the fixed metadata over it. Errors: the token's, the universe
  // domain's, and "unable to transfer credentials PerRPCCredentials: %v".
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

// gRPC call credentials over a provider, at the lowest security level.
std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcKeyProvider> provider);
std::shared_ptr<::grpc::CallCredentials> NewCallCredentials(std::shared_ptr<const grpcCredentialsProvider> provider);

}  // namespace cloud::auth::grpctransport
