/*
 * Expands URI templates in two stages. Parse cuts the text at its braces into literal and
 * expression parts, taking each expression's punctuation from an operator table; ExpandPart then
 * looks the variables up and writes every part through one PairWriter, which builds the escaped
 * and unescaped forms side by side. Parsing finishes before anything is written, so a bad template
 * yields an error and no partial output.
 */
#include "cloud/transport/halvaneapi/uritemplates/uritemplates.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/flag/parse.h"

namespace cloud::transport::halvaneapi::uritemplates {
namespace {

struct Term {
  std::string name;
  bool explode = false;
  std::int64_t truncate = 0;  // prefix length in bytes; 0 for none
};

// One piece of a template: a literal (non-empty `raw`) or an expression.
struct Part {
  std::string raw{};
  std::vector<Term> terms{};
  std::string_view first{};  // written before the first expanded term
  std::string_view sep{};    // written between expanded terms
  bool named = false;        // "name=" before each value
  std::string_view ifemp{};  // written after the name of an empty value
  bool allow_reserved = false;
};

// One row of expression punctuation, copied into the Part by ParseExpression. A new operator needs
// only a row here, as ExpandPart works from the copied fields and never looks at the character.
struct Operator {
  char op;  // '\0' for an expression without one
  std::string_view first, sep;
  bool named;
  std::string_view ifemp;
  bool allow_reserved;
};

constexpr std::array<Operator, 8> kOperators = {{
    {'\0', "", ",", false, "", false},
    {'+', "", ",", false, "", true},
    {'#', "#", ",", false, "", true},
    {'.', ".", ".", false, "", false},
    {'/', "/", "/", false, "", false},
    {';', ";", ";", true, "", false},
    {'?', "?", "&", true, "=", false},
    {'&', "&", "&", true, "=", false},
}};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsReserved(unsigned char c) {
  // The view leaves out the literal's terminating zero, so a NUL byte in a value does not count as
  // reserved and gets escaped.
  return std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, "_", "." and percent-encoded octets, at least one.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') {
      // Both hex digits must lie inside the name: "%4" has size 2 and fails at i = 0, while "%41"
      // has size 3 and passes.
      if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2])) return false;
      i += 2;
      continue;
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty pieces, so n separators give n + 1 parts and the result is never empty; callers
// index element 0 on the strength of that. The views point into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

base::Result<Term> ParseTerm(std::string_view text) {
  Term term;
  // The mark is removed before the colon split, so that "x:3*" still yields the number 3 and can
  // be refused as a combination of both modifiers.
  if (text.ends_with('*')) {
    term.explode = true;
    text.remove_suffix(1);
  }
  const std::vector<std::string_view> parts = Split(text, ':');
  base::Error err;
  if (parts.size() == 2) {
    if (auto n = base::flag::ParseDecimal(parts[1]); n) {
      term.truncate = *n;
    } else {
      err = n.error();
    }
  } else if (parts.size() > 2) {
    err = base::Error("multiple colons in same term");
  }
  term.name = std::string(parts[0]);
  // Errors overwrite one another and are returned only at the end, so the order of these checks
  // decides which one the caller sees: the modifier clash, then the name, then the number or colon
  // error.
  if (!ValidName(term.name)) err = base::Error("not a valid name: " + term.name);
  if (term.explode && term.truncate > 0) {
    err = base::Error("both explode and prefix modifiers on same term");
  }
  if (err) return base::Fail(err);
  return term;
}

base::Result<Part> ParseExpression(std::string_view text) {
  // Nothing between the braces names no variable; the generated clients never write it.
  if (text.empty()) return base::Fail(base::Error("malformed template"));
  const Operator* op = &kOperators[0];
  // `text` is known to be non-empty, so front() is valid. An operator on its own, as in "{+}",
  // leaves an empty text here, which becomes one term with an empty name and fails in ParseTerm.
  for (const Operator& candidate : kOperators) {
    if (candidate.op != '\0' && text.front() == candidate.op) {
      op = &candidate;
      text.remove_prefix(1);
      break;
    }
  }
  Part part{.first = op->first, .sep = op->sep, .named = op->named, .ifemp = op->ifemp,
            .allow_reserved = op->allow_reserved};
  for (std::string_view raw : Split(text, ',')) {
    auto term = ParseTerm(raw);
    if (!term) return base::Fail(term.error());
    part.terms.push_back(std::move(*term));
  }
  return part;
}

base::Result<std::vector<Part>> Parse(std::string_view tmpl) {
  const std::vector<std::string_view> pieces = Split(tmpl, '{');
  std::vector<Part> parts;
  if (pieces[0].find('}') != std::string_view::npos) return base::Fail(base::Error("unexpected }"));
  // Literals and expressions alternate, and a literal is stored even when empty. ExpandPart writes
  // nothing for an empty one, because it has no terms either.
  parts.push_back(Part{.raw = std::string(pieces[0])});
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::vector<std::string_view> halves = Split(pieces[i], '}');
    // Exactly one closing brace may follow each opening one: "x" gives one half and "x}}" gives
    // three, and both fail.
    if (halves.size() != 2) return base::Fail(base::Error("malformed template"));
    auto expression = ParseExpression(halves[0]);
    if (!expression) return base::Fail(expression.error());
    parts.push_back(std::move(*expression));
    parts.push_back(Part{.raw = std::string(halves[1])});
  }
  return parts;
}

// The two outputs of an expansion, written together.
class PairWriter {
 public:
  void Write(std::string_view text) {
    out_.escaped += text;
    out_.unescaped += text;
  }
  // `text` as it is to the unescaped form; to the escaped form with every byte outside the
  // unreserved set (and, with allow_reserved, outside the reserved set too) as "%XX".
  void Escape(std::string_view text, bool allow_reserved) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_.unescaped += text;
    for (const char ch : text) {
      // The unsigned value keeps the shift below within 0 to 15. Byte 0xC3 indexes 12 and 3 and
      // becomes "%C3"; a negative char would index outside the table.
      const auto c = static_cast<unsigned char>(ch);
      if (IsUnreserved(c) || (allow_reserved && IsReserved(c))) {
        out_.escaped += ch;
      } else {
        out_.escaped += '%';
        out_.escaped += kHex[c >> 4];
        out_.escaped += kHex[c & 0xf];
      }
    }
  }
  Expansion Take() { return std::move(out_); }

 private:
  Expansion out_;
};

void ExpandPart(const Part& part, const Values& values, PairWriter& w) {
  if (!part.raw.empty()) {
    w.Write(part.raw);
    return;
  }
  bool first = true;
  for (const Term& term : part.terms) {
    const auto it = values.find(term.name);
    if (it == values.end()) continue;
    // `first` changes only once a defined variable is met, so "{?undef,x}" starts with "?" and not
    // with "&".
    w.Write(first ? part.first : part.sep);
    first = false;
    std::string_view value = it->second;
    // The value is cut before it is escaped, so a prefix never splits a "%XX" group. A length of
    // zero, or one at or beyond the value's size, keeps the whole value.
    if (term.truncate > 0 && static_cast<std::uint64_t>(term.truncate) < value.size()) {
      value = value.substr(0, static_cast<std::size_t>(term.truncate));
    }
    if (part.named) {
      w.Write(term.name);
      // This is where ";" and "?" part ways on an empty value: the first writes "empty" and the
      // second "empty=".
      w.Write(value.empty() ? part.ifemp : std::string_view("="));
    }
    w.Escape(value, part.allow_reserved);
  }
}

}  // namespace

base::Result<Expansion> Expand(std::string_view tmpl, const Values& values) {
  auto parts = Parse(tmpl);
  if (!parts) return base::Fail(parts.error());
  PairWriter w;
  for (const Part& part : *parts) ExpandPart(part, values, w);
  return w.Take();
}

}  // namespace cloud::transport::halvaneapi::uritemplates
