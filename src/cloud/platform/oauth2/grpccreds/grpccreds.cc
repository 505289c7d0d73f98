/*
 * Puts a platform token source behind gRPC's call-credentials interface. TokenSourceCredentials
 * wraps the source in a plugin; gRPC calls its GetMetadata, which checks the channel's level
 * before it asks the source for a token. Once a call has finished, its status can go through
 * CredentialsFailureAsUnauthenticated, which knows a plugin failure by gRPC's message prefix.
 */
#include "cloud/platform/oauth2/grpccreds/grpccreds.h"
#include "cloud/transport/hurm/internallog/redact.h"

#include <grpc/grpc_security_constants.h>

#include <string>
#include <string_view>
#include <utility>

namespace cloud::platform::oauth2::grpccreds {

::grpc::Status TokenSourcePlugin::GetMetadata(::grpc::string_ref /*service_url*/, ::grpc::string_ref /*method_name*/,
                                              const ::grpc::AuthContext& channel_auth_context,
                                              std::multimap<::grpc::string, ::grpc::string>* metadata) {
  // A channel that reports no level at all is judged by gRPC's own minimum for these credentials.
  std::vector<::grpc::string_ref> level = channel_auth_context.FindPropertyValues(GRPC_TRANSPORT_SECURITY_LEVEL_PROPERTY_NAME);
  // Only the first reported value is compared. The check precedes Token(), so a refused channel
  // costs no fetch.
  if (!level.empty() && std::string(level.front().data(), level.front().size()) != "TSI_PRIVACY_AND_INTEGRITY") {
    return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED,
                          "credentials require a channel with privacy and integrity");
  }
  auto token = source_->Token();
  if (!token.has_value()) return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, token.error().message());
  ::cloud::transport::hurm::internallog::RememberSecret(token->AccessToken);
  // Type() supplies the scheme: a token whose TokenType is "bearer" yields "Bearer t". gRPC
  // requires the key in lower case.
  metadata->emplace("authorization", token->Type() + " " + token->AccessToken);
  return ::grpc::Status::OK;
}

::grpc::Status CredentialsFailureAsUnauthenticated(const ::grpc::Status& status) {
  static constexpr std::string_view kPluginFailure = "Getting metadata from plugin failed with error: ";
  // Both tests are needed: a server's own UNAVAILABLE, say "backend down", lacks the prefix and
  // keeps its code.
  if (status.error_code() != ::grpc::StatusCode::UNAVAILABLE || !status.error_message().starts_with(kPluginFailure)) {
    return status;
  }
  return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, status.error_message(), status.error_details());
}

std::shared_ptr<::grpc::CallCredentials> TokenSourceCredentials(TokenSourcePtr source) {
  // The level given here lets gRPC itself refuse weaker channels, before the plugin's own check.
  return ::grpc::experimental::MetadataCredentialsFromPlugin(std::make_unique<TokenSourcePlugin>(std::move(source)),
                                                             GRPC_PRIVACY_AND_INTEGRITY);
}

}  // namespace cloud::platform::oauth2::grpccreds
