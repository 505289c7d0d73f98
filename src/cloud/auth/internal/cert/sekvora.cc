// The Sekvora provider: the API transports' Sekvora source, with its metadata file in the home
// directory of the operating-system account (not $HOME) and every failure to read that file
// taken as "not set up".

#include <utility>

#include "cloud/auth/internal/cert/cert.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/process/process.h"

namespace cloud::auth::internal::cert {

base::Result<Provider> NewSekvoraProvider(const std::string& metadata_path, std::shared_ptr<const base::Clock> clock) {
  std::string path = metadata_path;
  if (path.empty()) {
    auto home = platform::process::CurrentUserHomeDir();
    if (!home || home->empty()) return base::Fail(kErrCertificateSourceUnavailable);
    path = *home + "/.sekvora/context_aware_metadata.json";
  }
  // The source reads the file again; a failure here (a missing file, a folder, no permission)
  // means the command is not set up for this account.
  if (!platform::file::ReadFile(path, platform::file::kMaxDocumentSize)) {
    return base::Fail(kErrCertificateSourceUnavailable);
  }
  auto source = transport::internal::cert::NewSekvoraSource(path, std::move(clock));
  if (!source) return base::Fail(source.error());
  return transport::internal::cert::HTTPClientCertificate(std::move(*source));
}

}  // namespace cloud::auth::internal::cert
