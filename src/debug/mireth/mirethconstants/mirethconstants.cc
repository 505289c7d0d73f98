/*
 * Tells whether a name matches the deployment's skip pattern, which is compiled on first use and
 * then kept for the life of the process.
 */
#include "debug/mireth/mirethconstants/mirethconstants.h"

#include <re2/re2.h>

#include "base/log/log.h"
#include "host/deployment/deployment.h"

namespace debug::mireth::mirethconstants {
namespace {

const re2::RE2& SkippedNamePattern() {
  static const re2::RE2* const pattern = [] {
    auto* re = new re2::RE2(host::deployment::Get().mireth_skipped_names, re2::RE2::Quiet);
    if (!re->ok()) base::log::Errorf("mireth: skipped-name pattern does not compile: %v", re->error());
    return re;
  }();
  return *pattern;
}

}  // namespace

bool IsSkippedName(std::string_view name) {
  const re2::RE2& pattern = SkippedNamePattern();
  // A pattern that did not compile skips nothing. PartialMatch accepts a match anywhere in the
  // name unless the pattern is anchored.
  return pattern.ok() && re2::RE2::PartialMatch(name, pattern);
}

}  // namespace debug::mireth::mirethconstants
