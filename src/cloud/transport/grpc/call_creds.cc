/*
 * Builds gRPC call credentials that attach a fixed set of metadata to each call. The two map
 * builders choose the entries, leaving out optional ones that are empty, and
 * StaticMetadataCredentials wraps a map in a plugin that copies it into every call. API-key
 * credentials take the same path.
 */
#include "cloud/transport/grpc/call_creds.h"

#include <grpc/grpc_security_constants.h>
#include <grpcpp/security/credentials.h>

#include <utility>

namespace cloud::transport::grpc {
namespace {

class StaticMetadataPlugin final : public ::grpc::MetadataCredentialsPlugin {
 public:
  explicit StaticMetadataPlugin(std::map<std::string, std::string> metadata) : metadata_(std::move(metadata)) {}
  // Lets gRPC call GetMetadata inline instead of on another thread, which suits a method that only
  // copies a small map.
  bool IsBlocking() const override { return false; }
  const char* GetType() const override { return "hlvn-static-metadata"; }
  ::grpc::Status GetMetadata(::grpc::string_ref, ::grpc::string_ref, const ::grpc::AuthContext&,
                             std::multimap<std::string, std::string>* metadata) override {
    for (const auto& [key, value] : metadata_) metadata->emplace(key, value);
    return ::grpc::Status::OK;
  }

 private:
  // Const, so concurrent calls can read it without a lock.
  const std::map<std::string, std::string> metadata_;
};

}  // namespace

std::map<std::string, std::string> apiKeyMetadata(const std::string& api_key, const std::string& request_reason) {
  // The key entry is present even when `api_key` is empty, so this map is never empty and
  // APIKeyCredentials doesn't hit the null case below.
  std::map<std::string, std::string> md{{kAPIKeyKey, api_key}};
  if (!request_reason.empty()) md[kRequestReasonKey] = request_reason;
  return md;
}

std::shared_ptr<::grpc::CallCredentials> APIKeyCredentials(const std::string& api_key,
                                                           const std::string& request_reason) {
  return StaticMetadataCredentials(apiKeyMetadata(api_key, request_reason));
}

std::map<std::string, std::string> tokenExtraMetadata(const std::string& quota_project,
                                                      const std::string& request_reason) {
  // Empty when both arguments are, in which case StaticMetadataCredentials returns null.
  std::map<std::string, std::string> md;
  if (!quota_project.empty()) md[kUserProjectKey] = quota_project;
  if (!request_reason.empty()) md[kRequestReasonKey] = request_reason;
  return md;
}

std::shared_ptr<::grpc::CallCredentials> StaticMetadataCredentials(std::map<std::string, std::string> metadata) {
  if (metadata.empty()) return nullptr;
  return ::grpc::experimental::MetadataCredentialsFromPlugin(std::make_unique<StaticMetadataPlugin>(std::move(metadata)),
                                                             GRPC_PRIVACY_AND_INTEGRITY);
}

}  // namespace cloud::transport::grpc
