// unauthenticatedhttpstats: the verdicts of the unauthenticated-request check and their names.
#pragma once

#include <string_view>

namespace debug::unauthenticatedhttp::stats {

enum class Verdict : int { kAllowed = 0, kDisallowed = 1, kBlocked = 2 };

// "allowed", "disallowed" or "blocked"; "" for a value outside the three.
std::string_view VerdictName(Verdict v);

}  // namespace debug::unauthenticatedhttp::stats
