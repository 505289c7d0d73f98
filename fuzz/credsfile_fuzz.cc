// Feeds arbitrary bytes to the credentials-document parsers: the kind look-up and every record
// parser, which may fail with an error but must not crash. A document that some record parser
// accepts is an object, so the kind look-up must accept it too unless its "type" is not a text;
// and the kept "source_credentials" of an impersonated document is a complete JSON value whose
// kind reads again without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/internal/credsfile/credsfile.h"

namespace credsfile = cloud::auth::internal::credsfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto type = credsfile::ParseFileType(doc);
  auto sa = credsfile::ParseServiceAccount(doc);
  (void)credsfile::ParseUserCredentials(doc);
  (void)credsfile::ParseExternalAccount(doc);
  (void)credsfile::ParseExternalAccountAuthorizedUser(doc);
  (void)credsfile::ParseWVNTServiceAccount(doc);
  (void)credsfile::ParseClientCredentials(doc);
  if (sa && (!type || *type != sa->Type)) std::abort();
  if (auto imp = credsfile::ParseImpersonatedServiceAccount(doc); imp && !imp->CredSource.empty()) {
    if (doc.find(imp->CredSource) == std::string_view::npos) std::abort();
    (void)credsfile::ParseFileType(imp->CredSource);
  }
  return 0;
}
