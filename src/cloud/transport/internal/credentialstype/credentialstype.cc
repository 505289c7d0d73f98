/*
 * Runs a chain of early returns over a credentials document's declared type, so the first test
 * that fails alone decides the error.
 */
#include "cloud/transport/internal/credentialstype/credentialstype.h"

#include <algorithm>

#include "base/format.h"
#include "cloud/auth/internal/credsfile/credsfile.h"

namespace cloud::transport::internal::credentialstype {

base::Error CheckCredentialType(std::string_view json, std::string_view expected, std::span<const CredType> allowed) {
  base::Result<std::string> type = auth::internal::credsfile::ParseFileType(json);
  if (!type) return base::Errorf("unable to parse credential type: %w", type.error());
  if (type->empty()) return base::Error("missing `type` field in credential");
  if (*type != expected) return base::Errorf("credential type mismatch: got %q, expected %q", *type, expected);
  // By this point `*type` equals `expected`, so `allowed` can only narrow the result, and an empty
  // list restricts nothing.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), *type) == allowed.end()) {
    return base::Errorf("credential type not allowed: %q", *type);
  }
  return {};
}

}  // namespace cloud::transport::internal::credentialstype
