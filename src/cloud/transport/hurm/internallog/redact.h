// Keeping the credentials this process sends out of the texts of errors built from servers'
// answers. A token endpoint, an object store or an API service may echo a request's token, form
// or Authorization header in its error reply, and the error's text goes on to consoles, logs
// and reports. Every place that builds an error from a server's answer passes the answer's text
// through Redact; every place that sends a credential remembers it with RememberSecret.
//
// The remembered secrets are process-wide: at most kRememberedSecrets of them, the oldest
// forgotten (and wiped) first. Any thread may call either function at any time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cloud::transport::hurm::internallog {

inline constexpr std::size_t kRememberedSecrets = 64;
// Shorter texts are not remembered: hiding them would mangle ordinary words.
inline constexpr std::size_t kMinSecretBytes = 8;

// Remembers `secret` as a credential this process sends (an access, refresh or ID token, a
// client secret, a signed assertion or self-signed JWT, an API key, an Authorization value).
void RememberSecret(std::string_view secret);

// `text` with kRedacted in place of each of these, wherever it occurs:
//   - every remembered secret, as it is and in its form-encoded spelling;
//   - the credential after the scheme of a "Bearer <token>" or "Basic <value>" form (the
//     scheme in any letter case, kept);
//   - every JWT-shaped run: "eyJ", base64url, ".", base64url, ".", base64url;
//   - every PEM private-key block, from its BEGIN line to its END line (to the end of the text
//     when that is missing).
std::string Redact(std::string_view text);

}  // namespace cloud::transport::hurm::internallog
