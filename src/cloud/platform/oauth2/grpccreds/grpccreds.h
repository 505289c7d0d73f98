// grpccreds: gRPC per-call credentials from a platform token source. Every call gets
// "authorization: <type> <token>" from the source, and only on a channel with privacy and
// integrity (TLS): gRPC refuses the call on a channel below that, and the plugin itself refuses
// a channel whose authentication context names a lower level.
//
// Kept apart from the rest of oauth2 so that only gRPC code includes the gRPC headers. The
// plugin blocks while the source fetches; gRPC runs it off the call's thread.
#pragma once

#include <grpcpp/security/credentials.h>

#include <map>
#include <memory>

#include "cloud/platform/oauth2/oauth2.h"

namespace cloud::platform::oauth2::grpccreds {

class TokenSourcePlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  // REQUIRES: `source` is not null.
  explicit TokenSourcePlugin(TokenSourcePtr source) : source_(std::move(source)) {}

  // Adds "authorization" to `metadata`; UNAUTHENTICATED when the channel lacks privacy and
  // integrity or the source fails (with its error's text). gRPC fails the call without sending
  // it and reports it with a code of its own choice (UNAVAILABLE) and that text.
  ::grpc::Status GetMetadata(::grpc::string_ref service_url, ::grpc::string_ref method_name,
                             const ::grpc::AuthContext& channel_auth_context,
                             std::multimap<::grpc::string, ::grpc::string>* metadata) override;
  ::grpc::string DebugString() override { return "oauth2 token source credentials"; }

 private:
  const TokenSourcePtr source_;
};

// `status` with code UNAUTHENTICATED when it is gRPC's report of failed per-call credentials
// (UNAVAILABLE, "Getting metadata from plugin failed with error: ..."), else `status` itself.
// The call was never sent, and a code that callers retry would only ask the failing source
// again and again until their deadline.
::grpc::Status CredentialsFailureAsUnauthenticated(const ::grpc::Status& status);

// Call credentials around a TokenSourcePlugin over `source` (REQUIRES: not null) that require a
// channel of privacy and integrity.
std::shared_ptr<::grpc::CallCredentials> TokenSourceCredentials(TokenSourcePtr source);

}  // namespace cloud::platform::oauth2::grpccreds
