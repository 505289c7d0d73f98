/*
 * Chains the environment lookup and the flag parser, turning an unset variable and a parse error
 * alike into nullopt.
 */
#include "cloud/platform/env/env.h"

#include "base/env.h"
#include "base/flag/parse.h"

namespace cloud::platform::env {

std::optional<bool> LookupBool(const char* name) {
  const std::optional<std::string> v = base::LookupEnv(name);
  if (!v) return std::nullopt;
  auto b = base::flag::ParseBool(*v);
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace cloud::platform::env
