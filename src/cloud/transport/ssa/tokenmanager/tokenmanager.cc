#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/env.h"
#include "base/format.h"
#include "crypto/wipe.h"

namespace cloud::transport::ssa::tokenmanager {
namespace {

// The full names of the Identity messages of the legacy and the second-generation agent.
constexpr std::string_view kLegacyIdentity = "ssa.proto.Identity";
constexpr std::string_view kV2Identity = "ssa.proto.v2.Identity";

class SingleTokenAccessTokenManager final : public AccessTokenManager {
 public:
  explicit SingleTokenAccessTokenManager(std::string token) : token_(std::move(token)) {}
  ~SingleTokenAccessTokenManager() override { crypto::Wipe(token_); }

  base::Result<std::string> DefaultToken() const override { return token_; }

  base::Result<std::string> Token(const google::protobuf::Message& identity) const override {
    const std::string& type = identity.GetDescriptor()->full_name();
    if (type != kLegacyIdentity && type != kV2Identity) {
      // Only the type is named: a foreign message may carry secrets of its own.
      return base::Fail(base::Errorf("Incorrect identity type: %v", type));
    }
    return token_;
  }

 private:
  std::string token_;
};

}  // namespace

base::Result<std::shared_ptr<const AccessTokenManager>> NewSingleTokenAccessTokenManager() {
  std::optional<std::string> token = base::LookupEnv(kAccessTokenEnvVar);
  if (!token) {
    return base::Fail(base::Errorf("%s environment variable is not set", kAccessTokenEnvVar));
  }
  return std::make_shared<const SingleTokenAccessTokenManager>(std::move(*token));
}

}  // namespace cloud::transport::ssa::tokenmanager
