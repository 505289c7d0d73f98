#include "cloud/platform/env/env.h"

#include <cstdlib>

#include "base/flag/parse.h"

namespace cloud::platform::env {

std::optional<bool> LookupBool(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  auto b = base::flag::ParseBool(v);
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace cloud::platform::env
