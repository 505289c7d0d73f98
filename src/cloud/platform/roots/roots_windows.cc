// Windows: the certificates of the ROOT system store as the current user sees it (the user's own
// trusted roots and the machine's, which that store includes), each read by OpenSSL's decoder.
// A certificate that OpenSSL cannot read is left out, as no TLS handshake of OpenSSL's could use
// it; a store with none that it can read is an error.
#include <windows.h>
// wincrypt.h after windows.h.
#include <wincrypt.h>

#include "base/format.h"
#include "base/os/win32.h"
#include "cloud/platform/roots/roots.h"

namespace cloud::platform::roots {

base::Result<std::optional<std::vector<crypto::Certificate>>> SystemRoots() {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) {
    return base::Fail(base::Errorf("the system's trusted roots: %w", base::os::win32::LastWin32Error()));
  }
  std::vector<crypto::Certificate> roots;
  for (PCCERT_CONTEXT c = nullptr; (c = ::CertEnumCertificatesInStore(store, c)) != nullptr;) {
    if ((c->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
    base::Result<crypto::Certificate> cert =
        crypto::Certificate::ParseDer(base::ByteView(c->pbCertEncoded, c->cbCertEncoded));
    if (cert) roots.push_back(std::move(*cert));
  }
  ::CertCloseStore(store, 0);
  if (roots.empty()) {
    return base::Fail(base::Error("the system's trusted roots: the certificate store's ROOT store holds none"));
  }
  return std::optional<std::vector<crypto::Certificate>>(std::move(roots));
}

}  // namespace cloud::platform::roots
