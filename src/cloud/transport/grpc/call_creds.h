// The per-call credentials of cloud API connections. Each asks for a channel with privacy and
// integrity, so gRPC refuses to send them over a connection without transport security. The
// metadata keys are lower case, as gRPC sends them.
//
// Credentials are immutable once made and used by gRPC from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace grpc {
class CallCredentials;
}

namespace cloud::transport::grpc {

inline constexpr char kUserProjectKey[] = "x-hlvn-user-project";
inline constexpr char kRequestReasonKey[] = "x-hlvn-request-reason";
inline constexpr char kAPIKeyKey[] = "x-hlvn-api-key";

// The metadata of an API-key connection: the key, and the request reason when there is one.
std::map<std::string, std::string> apiKeyMetadata(const std::string& api_key, const std::string& request_reason);
// Credentials that send apiKeyMetadata on every call; they never fail.
std::shared_ptr<::grpc::CallCredentials> APIKeyCredentials(const std::string& api_key,
                                                           const std::string& request_reason);

// The metadata that token calls carry beside "authorization": the quota project and the
// request reason, each when it is not empty.
std::map<std::string, std::string> tokenExtraMetadata(const std::string& quota_project,
                                                      const std::string& request_reason);
// Credentials that send exactly `metadata` on every call; null for an empty map.
std::shared_ptr<::grpc::CallCredentials> StaticMetadataCredentials(std::map<std::string, std::string> metadata);

}  // namespace cloud::transport::grpc
