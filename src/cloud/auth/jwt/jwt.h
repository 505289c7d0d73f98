// jwt: JSON Web Signatures (RFC 7515) in compact form carrying JSON Web Token claims (RFC 7519),
// as service-account credentials sign them: assertions for a token endpoint and self-signed
// tokens sent straight to APIs.
//
//   jwt::Claims claims{.Iss = email, .Aud = token_url};
//   auto token = jwt::EncodeJWS(jwt::Header{.Algorithm = "RS256", .Type = "JWT"}, claims, *signer);
//
// The header's and the claims' members are written in a fixed order (alg, typ, kid; iss, scope,
// exp, iat, aud, sub, then the additional claims in sorted order), and every part is base64url
// without padding. DecodeJWS reads the claims of a token and checks no signature.
//
// Pure functions over values owned by the caller; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "cloud/auth/internal/signer.h"

namespace cloud::auth::jwt {

// Claims beyond the standard ones, by name; written in the order of their names.
using ClaimMap = std::map<std::string, nlohmann::json>;

struct Header {
  // "alg": "RS256", "ES256", ...
  std::string Algorithm{};
  // "typ": "JWT".
  std::string Type{};
  // "kid": written even when empty.
  std::string KeyID{};

  // The header as JSON, in base64url without padding.
  std::string encode() const;
};

struct Claims {
  // "iss": the issuer (a service account's e-mail address).
  std::string Iss{};
  // "scope": space-separated OAuth scopes; left out when empty.
  std::string Scope{};
  // "exp" and "iat": seconds since the Unix epoch; zero takes a default when encoded.
  std::int64_t Exp = 0;
  std::int64_t Iat = 0;
  // "aud": the audience; written even when empty.
  std::string Aud{};
  // "sub": the subject (the user to act for); left out when empty.
  std::string Sub{};
  // Further claims, written after the standard ones inside the same object, without a check
  // against the standard names (a repeated name is written twice). A decoded token puts every
  // claim of its payload here, the standard ones too.
  ClaimMap AdditionalClaims{};

  // The claims as JSON, in base64url without padding. A zero Iat becomes `clock`'s time minus 10
  // seconds and a zero Exp that time plus 3600 seconds; both defaults are written back here.
  // Fails when Exp is earlier than Iat, and when an additional claim cannot be written as JSON
  // (a number that is not finite).
  base::Result<std::string> encode(const base::Clock& clock = *base::RealClock());
};

// The compact serialisation: the encoded header, the encoded claims and the signature over the
// two, joined by ".". The signer signs the SHA-256 digest of the signing input; for "ES256" its
// DER signature becomes the 64 bytes of R and S, each left-padded to 32 bytes. The defaults of
// Claims::encode are written back into `claims`. Nothing is signed when the claims fail.
base::Result<std::string> EncodeJWS(const Header& header, Claims& claims, const internal::Signer& signer,
                                    const base::Clock& clock = *base::RealClock());

// The claims of a compact JWS, whose signature is not checked. A text without "." fails with
// "invalid token received"; a payload that is not base64url without padding or not a JSON
// object of claims fails with the decoder's error.
base::Result<Claims> DecodeJWS(std::string_view payload);

}  // namespace cloud::auth::jwt
