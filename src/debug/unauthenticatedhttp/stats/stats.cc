/*
 * Turns a verdict into its lowercase name; a value outside the enumeration falls past the switch
 * to "".
 */
#include "debug/unauthenticatedhttp/stats/stats.h"

namespace debug::unauthenticatedhttp::stats {

std::string_view VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kAllowed: return "allowed";
    case Verdict::kDisallowed: return "disallowed";
    case Verdict::kBlocked: return "blocked";
  }
  return "";
}

}  // namespace debug::unauthenticatedhttp::stats
