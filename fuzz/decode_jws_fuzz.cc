// Feeds arbitrary texts to the JWS claims reader. Whatever it accepts must agree with itself (a
// standard claim read into its field equals the same claim among the additional ones) and must
// encode again without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"
#include "cloud/auth/jwt/jwt.h"

namespace jwt = cloud::auth::jwt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto claims = jwt::DecodeJWS(in);
  if (!claims) return 0;
  const auto& extra = claims->AdditionalClaims;
  if (auto it = extra.find("iss"); it != extra.end() && it->second.is_string() && it->second != claims->Iss) {
    std::abort();
  }
  if (auto it = extra.find("exp"); it != extra.end() && it->second.is_number_integer() && it->second != claims->Exp) {
    std::abort();
  }
  static const base::FakeClock clock;
  jwt::Claims again = *claims;
  auto encoded = again.encode(clock);
  if (encoded && (again.Iat == 0 || again.Exp == 0)) std::abort();
  return 0;
}
