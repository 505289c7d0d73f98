// The recogniser against independent readings of the grammar's pattern (testdata/grammar.h):
// RE2 for which names are accepted, and Python's regex module, whose partial matching gives the
// offset at which a name stops being the beginning of any valid one. The same offsets from RE2
// and the pattern of viable prefixes confirm the fuzz target's oracle.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testutil/child.h"
#include "host/prodhostname/parse.h"
#include "host/prodhostname/testdata/grammar.h"

namespace host::prodhostname {
namespace {

std::string OracleScript() {
  return std::string(HALVANE_SOURCE_DIR) + "/src/host/prodhostname/testdata/partial_offsets.py";
}

// A generated name and, when the generator built it unchanged from the grammar, its spans.
struct GeneratedName {
  std::string text;
  std::optional<Spans> spans;
};

class NameGenerator {
 public:
  explicit NameGenerator(unsigned seed) : rng_(seed) {}

  // A valid name, with the spans its parts give.
  GeneratedName Valid() {
    std::string s;
    Spans spans;
    const bool long_form = Chance(0.4);
    s += Letters(long_form ? Between(6, 10) : Between(3, 8));
    if (long_form) {
      spans.cluster = {0, U16(s.size())};
      s += '-';
      s += Letters(Between(1, 4));
    } else {
      spans.cluster = {0, 3};
    }
    spans.number.start = U16(s.size());
    s += Number();
    spans.number.end = U16(s.size());
    spans.machine = {0, spans.number.end};
    spans.suffix = {spans.number.end, spans.number.end};
    if (Chance(0.5)) {
      s += Pick(Chance(0.5) ? "-" : "abcXYZ");
      s += FromAlphabet("aB9-", Between(0, 4));
      spans.suffix.end = U16(s.size());
    }
    spans.host = {0, spans.suffix.end};
    if (Chance(0.5)) {
      spans.domain.start = U16(s.size());
      s += '.';
      s += FromAlphabet("aZ0-.", Between(0, 8));
      spans.domain.end = U16(s.size());
    }
    if (Chance(0.4)) {
      spans.port.start = U16(s.size());
      s += ':';
      s += Number();
      spans.port.end = U16(s.size());
    }
    return {s, spans};
  }

  // A valid name changed by one to three edits, cut short, or a random short text.
  GeneratedName Damaged() {
    const double kind = std::uniform_real_distribution<>(0, 1)(rng_);
    if (kind < 0.15) return {FromAlphabet("aZ09-.: _\x80", Between(0, 12)), std::nullopt};
    std::string s = Valid().text;
    if (kind < 0.35) return {s.substr(0, Between(0, static_cast<int>(s.size()))), std::nullopt};
    for (int edits = Between(1, 3); edits > 0; --edits) {
      const std::size_t at = Between(0, static_cast<int>(s.size()));
      const char c = Pick("aZ0179-.:_ \x80\xff");
      switch (Between(0, 2)) {
        case 0: s.insert(at, 1, c); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        default: if (at < s.size()) s[at] = c; break;
      }
    }
    return {s, std::nullopt};
  }

 private:
  static std::uint16_t U16(std::size_t n) { return static_cast<std::uint16_t>(n); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int Between(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng_); }
  char Pick(std::string_view from) { return from[Between(0, static_cast<int>(from.size()) - 1)]; }
  std::string FromAlphabet(std::string_view from, int n) {
    std::string s;
    while (n-- > 0) s += Pick(from);
    return s;
  }
  std::string Letters(int n) { return FromAlphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", n); }
  std::string Number() {
    if (Chance(0.2)) return "0";
    return Pick("123456789") + FromAlphabet("0123456789", Between(0, 4));
  }

  std::mt19937 rng_;
};

TEST(ProdHostnameOracleTest, RecogniserAgreesWithRE2AndPartialMatching) {
  const testdata::GrammarRegexps re2;
  ASSERT_TRUE(re2.name.ok()) << re2.name.error();
  ASSERT_TRUE(re2.viable_prefix.ok()) << re2.viable_prefix.error();

  NameGenerator generator(20261216);
  std::vector<GeneratedName> names;
  for (int i = 0; i < 1500; ++i) names.push_back(generator.Valid());
  for (int i = 0; i < 3500; ++i) names.push_back(generator.Damaged());

  std::string input;
  int accepted = 0;
  for (const GeneratedName& name : names) {
    input += name.text + "\n";
    const auto parsed = Parse(name.text);
    accepted += parsed.has_value();
    EXPECT_EQ(parsed.has_value(), RE2::FullMatch(name.text, re2.name)) << base::Quote(name.text);
    if (name.spans) {
      ASSERT_TRUE(parsed) << name.text;
      EXPECT_EQ(*parsed, *name.spans) << name.text;
    }
  }
  // The damaged names reach both answers in number.
  EXPECT_GT(accepted, 1600);
  EXPECT_LT(accepted, 4000);

  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"/usr/bin/python3", OracleScript(), testdata::kGrammarPattern}, {}, {}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream answers(run.out);
  for (const GeneratedName& name : names) {
    std::string expected;
    ASSERT_TRUE(std::getline(answers, expected)) << "the oracle gave fewer answers than names";
    const auto parsed = Parse(name.text);
    const std::string got =
        parsed ? "ok" : std::to_string(base::As<ParseError>(parsed.error())->offset);
    EXPECT_EQ(got, expected) << base::Quote(name.text);
    // The fuzz target's oracle for offsets gives the same.
    if (!parsed) {
      EXPECT_EQ(std::to_string(re2.ErrorOffset(name.text)), expected) << base::Quote(name.text);
    }
  }
}

}  // namespace
}  // namespace host::prodhostname
