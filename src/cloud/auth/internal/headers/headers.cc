/*
 * Builds the authorization value from a token's type and value, then asks the boundary provider
 * carried in the token's metadata, if there is one, for a second entry. The HTTP and gRPC writers
 * share both helpers and differ in the spelling of the keys and in where the target and context
 * come from. The token's value goes to RememberSecret before it is written out.
 */
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/transport/hurm/internallog/redact.h"

#include <any>
#include <memory>

namespace cloud::auth::internal::headers {
namespace {

std::string AuthorizationValue(const Token& token) {
  return (token.Type.empty() ? std::string("Bearer") : token.Type) + " " + token.Value;
}

// The boundary header's value for `target`, or "".
std::string Boundary(const base::ContextPtr& ctx, const Token& token, std::string_view target) {
  if (!token.Metadata) return "";
  auto it = token.Metadata->find(kRegionalAccessBoundaryProviderKey);
  if (it == token.Metadata->end()) return "";
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. It matches the
  // stored type exactly, so a shared_ptr to a derived provider class is not found.
  const auto* provider = std::any_cast<std::shared_ptr<const RegionalAccessBoundaryProvider>>(&it->second);
  if (provider == nullptr || *provider == nullptr) return "";
  return (*provider)->GetHeaderValue(ctx, target, token);
}

}  // namespace

void SetAuthHeader(const Token& token, platform::http::Request& req) {
  ::cloud::transport::hurm::internallog::RememberSecret(token.Value);
  req.header.Set("Authorization", AuthorizationValue(token));
  std::string boundary = Boundary(req.ctx ? req.ctx : base::Background(), token, req.url.String());
  if (!boundary.empty()) req.header.Set("X-Allowed-Locations", boundary);
}

void SetAuthMetadata(const base::ContextPtr& ctx, const Token& token, std::string_view endpoint,
                     std::map<std::string, std::string>& metadata) {
  ::cloud::transport::hurm::internallog::RememberSecret(token.Value);
  metadata["authorization"] = AuthorizationValue(token);
  std::string boundary = Boundary(ctx, token, endpoint);
  if (!boundary.empty()) metadata["x-allowed-locations"] = boundary;
}

}  // namespace cloud::auth::internal::headers
