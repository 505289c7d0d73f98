// wvnt: credentials of a WVNT service account (of the hosted distributed cloud). The account
// proves itself with a JWT signed by its EC key (ES256, issuer and subject
// "system:serviceaccount:<project>:<name>", audience the token endpoint, an hour long) and trades
// it at the token endpoint of its file for an access token, in an RFC 8693 token exchange whose
// subject token is of the Kubernetes service-account type.
//
// The token endpoint presents a certificate of a private CA whose certificates the file names
// ("ca_cert_path"). The provider sends through a client of its own, made at construction, that
// trusts exactly those certificates and keeps the caller's client's time-out; the caller's client
// and its transport are never changed.
//
// The provider is immutable; any thread. Caching is the token cache's job.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/token.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::wvnt {

struct Options {
  // The audience of the exchange. Required.
  std::string STSAudience{};
  // Its time-out is kept by the provider's own client; null: no time-out beyond the context.
  std::shared_ptr<const platform::http::Client> Client{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
};

// The token endpoint's successful answer `body`, read at `now`: its "access_token" and
// "token_type", every member as metadata, expiring "expires_in" seconds after `now` (never for
// 0; a negative one is refused). A body that is not a JSON object of these types fails
// ("credentials: cannot fetch token: <why>").
base::Result<auth::Token> ParseWVNTAnswer(std::string_view body, const platform::walltime::Time& now);

// The provider of the account `f`. Fails, checked in this order, with "credentials: unsupported
// wvnt_service_account format %q" for a "format_version" other than "1" (an empty one too),
// "credentials: STSAudience must be set for the WVNT auth flows", the key parser's error, and
// "credentials: failed to read certificate: %w" when the CA file cannot be read. A CA file that
// holds no PEM certificate trusts nothing.
base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(const internal::credsfile::WVNTServiceAccountFile& f,
                                                                    const Options& opts);

}  // namespace cloud::auth::credentials::wvnt
