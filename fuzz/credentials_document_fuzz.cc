// Feeds arbitrary bytes, as a credentials document, to the platform OAuth 2.0 credentials
// (oauth2/halvane): the credentials of any kind of document and the self-signed JWT sources of a
// service account. Each may fail with an error but must not crash; nothing asks for a token, so
// nothing goes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/context.h"
#include "cloud/platform/oauth2/halvane/halvane.h"

namespace halvane = cloud::platform::oauth2::halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto creds = halvane::CredentialsFromJSON(base::Background(), doc, halvane::CredentialsParams{.Scopes = {"s"}});
  if (creds && *creds == nullptr) std::abort();
  (void)halvane::JWTAccessTokenSourceWithScope(doc, {"s"});
  (void)halvane::JWTAccessTokenSourceFromJSON(doc, "https://api.example/");
  return 0;
}
