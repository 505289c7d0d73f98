// The token side of a connection's per-call credentials: what dial needs of the credentials
// that the settings resolve to.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/internal/settings.h"

namespace grpc {
class CallCredentials;
}

namespace cloud::transport::grpc {

struct TokenAuth {
  // "authorization" from the credentials' own token source.
  std::shared_ptr<::grpc::CallCredentials> token;
  // The same, with the quota project and the request reason beside it.
  std::shared_ptr<::grpc::CallCredentials> with_metadata;
  // Whether the token source suits the direct path; fetches a token.
  std::function<bool()> direct_path_compatible;
};

// The credentials of `settings` as per-call credentials; the credentials' error unchanged.
base::Result<TokenAuth> tokenAuth(const base::ContextPtr& ctx, const internal::DialSettings& settings);

}  // namespace cloud::transport::grpc
