// Option parsing. The first byte picks what the rest is (its low bit).
//
// A command line (even): arguments separated by NUL bytes, parsed by a set that declares one
// option of each kind. A parse that succeeds leaves a tail of the arguments, and every option's
// printed value sets it to the same value again. The help forms and -only_check_args, which end
// the process by design, are left out.
//
// A value text (odd), read by every reader of parse.h and checked against what it must mean: the
// truth values are exactly the twelve texts; a plain decimal reads as std::from_chars reads it,
// within each width; a plain decimal floating-point text reads as strtod reads it (correctly
// rounded), refused only when it overflows; integers, numbers and durations read back from the
// text the printers write.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag/flagset.h"
#include "base/flag/kinds.h"
#include "base/flag/parse.h"

namespace {

namespace flag = base::flag;

bool IsHelpForm(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  return arg == "help" || arg == "helpshort" || arg == "only_check_args";
}

void CommandLine(std::string_view text) {
  std::vector<std::string> args;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(at, end - at));
    if (IsHelpForm(args.back())) return;
    at = end + 1;
  }
  flag::FlagSet set("fuzz", flag::ErrorHandling::kContinueOnError);
  std::ostringstream out;
  set.SetOutput(&out);
  set.Var(std::make_shared<flag::BoolValue>(false), "b", "", "fuzz.main");
  set.Var(std::make_shared<flag::SignedValue>(std::int64_t{0}, "int"), "i", "", "fuzz.main");
  set.Var(std::make_shared<flag::UnsignedValue>(std::uint64_t{0}, "uint64"), "u", "", "fuzz.main");
  set.Var(std::make_shared<flag::Float64Value>(0.0), "f", "", "fuzz.main");
  set.Var(std::make_shared<flag::StringValue>(std::string()), "s", "", "fuzz.main");
  set.Var(std::make_shared<flag::DurationValue>(std::chrono::nanoseconds(0)), "d", "", "fuzz.main");
  set.Var(std::make_shared<flag::StringListValue>(flag::StringList{}), "l", "", "fuzz.main");
  set.Var(std::make_shared<flag::StringListValue>(flag::StringList{}), "undefok", "", "fuzz.main");
  const std::vector<std::string> given = args;
  if (set.Parse(std::move(args))) return;
  const std::vector<std::string>& rest = set.Args();
  if (rest.size() > given.size() || !std::equal(rest.begin(), rest.end(), given.end() - rest.size())) __builtin_trap();
  set.VisitAll([&](const flag::Flag& f) {
    const std::string printed = f.value->String();
    if (set.Set(f.name, printed) || f.value->String() != printed) __builtin_trap();
  });
}

bool PlainDecimal(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// [+-]digits[.digits][(e|E)[+-]digits], with digits on at least one side of the point.
bool PlainFloat(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool SameFloat(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

void Values(std::string_view text) {
  static constexpr std::string_view kTruths[] = {"1", "t", "T", "TRUE", "true", "True",
                                                 "0", "f", "F", "FALSE", "false", "False"};
  const auto truth = flag::ParseBool(text);
  bool listed = false;
  for (std::size_t i = 0; i < std::size(kTruths); ++i) {
    if (text != kTruths[i]) continue;
    listed = true;
    if (!truth || *truth != (i < 6)) __builtin_trap();
  }
  if (!listed && truth) __builtin_trap();

  if (PlainDecimal(text)) {
    const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    std::int64_t want = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
    for (int bits : {8, 16, 32, 64}) {
      const auto got = flag::ParseDecimal(text, bits);
      const bool fits = ec == std::errc() && (bits == 64 || (want >= -(std::int64_t{1} << (bits - 1)) &&
                                                            want < (std::int64_t{1} << (bits - 1))));
      if (got.has_value() != fits || (got && *got != want)) __builtin_trap();
    }
  } else if (flag::ParseDecimal(text)) {
    __builtin_trap();
  }

  if (const auto i = flag::ParseInt(text)) {
    const auto again = flag::ParseInt(std::to_string(*i));
    if (!again || *again != *i) __builtin_trap();
  }
  if (const auto u = flag::ParseUint(text)) {
    const auto again = flag::ParseUint(std::to_string(*u));
    if (!again || *again != *u) __builtin_trap();
  }

  const auto f = flag::ParseFloat(text);
  if (f) {
    const auto again = flag::ParseFloat(flag::FormatFloat(*f));
    if (!again || !SameFloat(*again, *f)) __builtin_trap();
  }
  if (PlainFloat(text)) {
    const std::string copy(text);
    const double want = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(want) ? f.has_value() : (!f || !SameFloat(*f, want))) __builtin_trap();
  }

  if (const auto d = flag::ParseDuration(text)) {
    const auto again = flag::ParseDuration(flag::FormatDuration(*d));
    if (!again || *again != *d) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    Values(text);
  } else {
    CommandLine(text);
  }
  return 0;
}
