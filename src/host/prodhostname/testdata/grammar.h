// The grammar of production host names written as regular expressions, for the tests and the
// fuzz target that check the recogniser against regular-expression engines.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string_view>

namespace host::prodhostname::testdata {

// The names themselves (to be matched whole).
inline constexpr const char* kGrammarPattern =
    R"((?:[A-Za-z]{3,8}|[A-Za-z]{6,10}-[A-Za-z]+)(?:0|[1-9][0-9]*)(?:[A-Za-z-][A-Za-z0-9-]*)?)"
    R"((?:\.[A-Za-z0-9.-]*)?(?::(?:0|[1-9][0-9]*))?)";

// Every text that some name begins with (to be matched whole): letters that may still become a
// machine, the long form's letters up to its number, or a whole machine followed by the
// beginnings of the optional parts (a port may be only its ":").
inline constexpr const char* kViablePrefixPattern =
    R"([A-Za-z]{0,10}|[A-Za-z]{6,10}-[A-Za-z]*|)"
    R"((?:[A-Za-z]{3,8}|[A-Za-z]{6,10}-[A-Za-z]+)(?:0|[1-9][0-9]*)(?:[A-Za-z-][A-Za-z0-9-]*)?)"
    R"((?:\.[A-Za-z0-9.-]*)?(?::(?:0|[1-9][0-9]*)?)?)";

// Both patterns compiled for bytes (Latin-1), so that every byte is one character.
struct GrammarRegexps {
  GrammarRegexps() : name(kGrammarPattern, Latin1()), viable_prefix(kViablePrefixPattern, Latin1()) {}
  static RE2::Options Latin1() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
  }

  // The offset the recogniser must report for a text that is no name: the first byte after
  // the longest prefix that some name begins with.
  std::size_t ErrorOffset(std::string_view text) const {
    std::size_t offset = 0;
    while (offset < text.size() && RE2::FullMatch(text.substr(0, offset + 1), viable_prefix)) ++offset;
    return offset;
  }

  RE2 name;
  RE2 viable_prefix;
};

}  // namespace host::prodhostname::testdata
