// The access token that authenticates the application to the secure session agent.
//
// The one kind of manager holds a single token, copied from the environment variable
// SSA_ACCESS_TOKEN when the manager is made, and answers it for every identity. The token is
// never logged, and the manager wipes its copy when it goes. Managers are immutable: safe from
// any thread.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace google::protobuf {
class Message;
}

namespace cloud::transport::ssa::tokenmanager {

inline constexpr char kAccessTokenEnvVar[] = "SSA_ACCESS_TOKEN";

class AccessTokenManager {
 public:
  virtual ~AccessTokenManager() = default;
  // The token of an application that asserts no local identity.
  virtual base::Result<std::string> DefaultToken() const = 0;
  // The token for `identity`, an agent Identity message of either protocol generation (an empty
  // one stands for an absent identity). Any other message: "Incorrect identity type: %v".
  virtual base::Result<std::string> Token(const google::protobuf::Message& identity) const = 0;
};

// A manager holding the value of SSA_ACCESS_TOKEN, read now (set but empty gives an empty
// token); "SSA_ACCESS_TOKEN environment variable is not set" when the variable is absent.
base::Result<std::shared_ptr<const AccessTokenManager>> NewSingleTokenAccessTokenManager();

}  // namespace cloud::transport::ssa::tokenmanager
