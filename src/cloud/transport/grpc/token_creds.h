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
namespace cloud::platform::oauth2 {
class TokenSource;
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

// A source whose answers are `source`'s, beside which a cached source over it (refreshing in the
// background, tokens stale 225 s before expiry) is asked too; each failure of that one calls
// `err_handler`.
std::shared_ptr<const platform::oauth2::TokenSource> dryRunAsync(std::shared_ptr<const platform::oauth2::TokenSource> source,
                                                                 std::function<void()> err_handler);

// The credentials of `settings` as per-call credentials; the credentials' error unchanged.
base::Result<TokenAuth> tokenAuth(const base::ContextPtr& ctx, const internal::DialSettings& settings);

}  // namespace cloud::transport::grpc
