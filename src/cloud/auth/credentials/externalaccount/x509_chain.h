// The certificate files of the X.509 subject-token source: one certificate from PEM text, and a
// trust chain file cut into its certificates. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/x509.h"

namespace cloud::auth::credentials::externalaccount::x509internal {

// The first PEM block of `data` as a certificate; anything after that block is ignored.
base::Result<crypto::Certificate> parseCertificate(std::string_view data);

// `text` split at every "-----BEGIN CERTIFICATE-----": each piece trimmed of white space, empty
// pieces dropped, and the begin line and a line feed put back in front, in file order. Text
// before the first begin line is a piece too (and then fails to parse).
std::vector<std::string> SplitTrustChain(std::string_view text);

}  // namespace cloud::auth::credentials::externalaccount::x509internal
