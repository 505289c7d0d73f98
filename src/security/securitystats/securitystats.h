// securitystats: what the security layer records about one call for the statistics of its
// credentials: the scope and source of the credentials used and their type.
//
// A plain value; filled by the call that owns it.
#pragma once

#include <cstdint>

namespace security::securitystats {

struct Stats {
  std::int64_t Scope = 0;
  std::int64_t Source = 0;
  std::int64_t CredType = 0;
};

}  // namespace security::securitystats
