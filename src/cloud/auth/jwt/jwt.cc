/*
 * Builds signed tokens and reads claims back out of them. EncodeJWS has the claims and the header
 * turn themselves into base64url JSON, joins them with a dot, signs the SHA-256 digest of that
 * text and appends the signature. DecodeJWS goes the other way for the middle part alone. Encoding
 * the claims can change them, because missing times are filled in on the caller's object.
 */
#include "cloud/auth/jwt/jwt.h"

#include <chrono>
#include <cmath>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "crypto/digest.h"
#include "crypto/signature.h"

namespace cloud::auth::jwt {
namespace {

namespace strictjson = platform::strictjson;

// Issued-at goes back this far, so that a token endpoint whose clock is slightly behind still
// takes the assertion as issued.
constexpr std::int64_t kClockSkewSeconds = 10;
constexpr std::int64_t kDefaultLifetimeSeconds = 3600;
// The size of each of R and S in an ES256 (P-256) signature.
constexpr std::size_t kES256ComponentSize = 32;

std::string Base64URL(std::string_view data) {
  return base::base64::Encode(base::AsBytes(data), base::base64::Alphabet::kURL, false);
}

// The first non-finite number in `v`, which JSON cannot hold.
const nlohmann::json* FindNonFinite(const nlohmann::json& v) {
  // The result points into `v` itself, so callers can compare addresses and must not outlive the
  // value.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return &v;
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (const nlohmann::json* bad = FindNonFinite(item)) return bad;
    }
  }
  return nullptr;
}

// A number JSON cannot hold, as error messages name it.
std::string NonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// "map[name:value ...]", the map as error messages show it.
std::string MapText(const ClaimMap& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, value] : m) {
    if (!first) out += ' ';
    first = false;
    const nlohmann::json* bad = FindNonFinite(value);
    // When the number is the claim itself it is named as NaN or an infinity. One nested deeper
    // goes through dump(), which writes it as null.
    out += name + ":" + (bad == &value ? NonFiniteText(value.get<double>()) : value.dump());
  }
  return out + "]";
}

// The additional claims as one JSON object, names in sorted order.
base::Result<std::string> EncodeClaimMap(const ClaimMap& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, value] : m) {
    if (const nlohmann::json* bad = FindNonFinite(value)) {
      return base::Fail(base::Errorf("invalid map of additional claims %v: %w", MapText(m),
                                     base::Errorf("json: unsupported value: %s", NonFiniteText(bad->get<double>()))));
    }
    // The map iterates in name order and ordered_json keeps insertion order, so the output is
    // sorted; objects nested in the values are already sorted by nlohmann::json.
    out[name] = nlohmann::ordered_json(value);
  }
  return strictjson::Write(out);
}

}  // namespace

std::string Header::encode() const {
  // ordered_json keeps the order of assignment; a plain json object would sort the names and put
  // kid before typ.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["alg"] = Algorithm;
  j["typ"] = Type;
  j["kid"] = KeyID;
  return Base64URL(strictjson::Write(j));
}

base::Result<std::string> Claims::encode(const base::Clock& clock) {
  const std::int64_t base_time =
      std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count() - kClockSkewSeconds;
  if (Iat == 0) Iat = base_time;
  // The expiry counts from the base time even when the caller set Iat. A clock at 1700000000 gives
  // a base of 1699999990 and an expiry of 1700003590.
  if (Exp == 0) Exp = base_time + kDefaultLifetimeSeconds;
  if (Exp < Iat) return base::Fail(base::Errorf("jwt: invalid Exp = %d; must be later than Iat = %d", Exp, Iat));

  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["iss"] = Iss;
  if (!Scope.empty()) j["scope"] = Scope;
  j["exp"] = Exp;
  j["iat"] = Iat;
  j["aud"] = Aud;
  if (!Sub.empty()) j["sub"] = Sub;
  std::string claims = strictjson::Write(j);
  // The early return also protects the splice below, which would leave a comma before the closing
  // brace if there were no further members.
  if (AdditionalClaims.empty()) return Base64URL(claims);

  base::Result<std::string> extra = EncodeClaimMap(AdditionalClaims);
  if (!extra) return base::Fail(extra.error());
  // Both are objects: the standard claims' closing brace gives way to the further members.
  if (claims.empty() || claims.back() != '}') return base::Fail(base::Errorf("invalid JSON %s", claims));
  if (extra->empty() || extra->front() != '{') return base::Fail(base::Errorf("invalid JSON %s", *extra));
  claims.back() = ',';
  // Copying from index 1 skips the opening brace: {"iss":"i"} and {"k":1} become
  // {"iss":"i","k":1}.
  claims.append(*extra, 1);
  return Base64URL(claims);
}

base::Result<std::string> EncodeJWS(const Header& header, Claims& claims, const internal::Signer& signer,
                                    const base::Clock& clock) {
  // Claims come first so that a failure returns before the signer is called. The times written
  // into `claims` stay there even if a later step fails.
  base::Result<std::string> encoded = claims.encode(clock);
  if (!encoded) return base::Fail(encoded.error());
  std::string token = header.encode() + "." + *encoded;
  base::Result<base::Bytes> sig = signer.Sign(crypto::Digest(crypto::Hash::kSha256, base::AsBytes(token)));
  if (!sig) return base::Fail(sig.error());
  // The header's text decides the conversion, not the type of the key; for other algorithms the
  // signer's bytes are used as they are.
  if (header.Algorithm == "ES256") {
    base::Result<crypto::EcdsaSignature> rs = crypto::ParseEcdsaDer(*sig);
    if (!rs) return base::Fail(rs.error());
    // The subtraction below is unsigned and would wrap for a longer component, placing the copy
    // outside the buffer.
    if (rs->r.size() > kES256ComponentSize || rs->s.size() > kES256ComponentSize) {
      return base::Fail(base::Error("jwt: ES256 signature component is longer than 32 bytes"));
    }
    base::Bytes fixed(2 * kES256ComponentSize, 0);
    // DER drops leading zeros, so a component can be short. A 31-byte R starts at index 1 and a
    // 31-byte S at index 33, and the zero fill supplies the byte before each.
    std::copy(rs->r.begin(), rs->r.end(), fixed.begin() + static_cast<std::ptrdiff_t>(kES256ComponentSize - rs->r.size()));
    std::copy(rs->s.begin(), rs->s.end(), fixed.end() - static_cast<std::ptrdiff_t>(rs->s.size()));
    *sig = std::move(fixed);
  }
  return token + "." + base::base64::Encode(*sig, base::base64::Alphabet::kURL, false);
}

base::Result<Claims> DecodeJWS(std::string_view payload) {
  const std::size_t dot = payload.find('.');
  if (dot == std::string_view::npos) return base::Fail(base::Error("invalid token received"));
  std::string_view part = payload.substr(dot + 1);
  // Without a second dot, find gives npos and the rest of the text is taken, so a token lacking
  // its signature part still decodes.
  part = part.substr(0, part.find('.'));
  base::Result<base::Bytes> decoded = base::base64::Decode(part, base::base64::Alphabet::kURL, false);
  if (!decoded) return base::Fail(decoded.error());
  base::Result<strictjson::Document> doc = strictjson::Document::Parse(base::AsString(*decoded));
  if (!doc) return base::Fail(doc.error());

  Claims c;
  strictjson::Reader reader(doc->root());
  reader.CaseInsensitive()
      .String("iss", c.Iss)
      .String("scope", c.Scope)
      .Int("exp", c.Exp)
      .Int("iat", c.Iat)
      .String("aud", c.Aud)
      .String("sub", c.Sub);
  if (base::Error err = reader.Err()) return base::Fail(err);
  const strictjson::Value root = doc->root();
  if (root.kind() == strictjson::Kind::kObject) {
    for (std::size_t i = 0; i < root.size(); ++i) {
      // Standard claims land here as well as in their fields, so encoding a decoded Claims again
      // writes them twice unless the map is cleared.
      c.AdditionalClaims[root.name(i)] = strictjson::ToSortedJSON(root.member(i));
    }
  }
  return c;
}

}  // namespace cloud::auth::jwt
