// The help forms of a FlagSet: the option listings, the pattern help and the XML help.
#include <re2/re2.h>

#include <iostream>
#include <ostream>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/flag/flagset.h"
#include "base/flag/kinds.h"
#include "base/format.h"
#include "base/utf8.h"

namespace base::flag {
namespace {

// Prints the default as recorded at declaration, not the current value. Text options are quoted,
// so an empty default shows as "" instead of nothing.
void PrintFlag(std::ostream& out, const Flag& flag) {
  bool quoted = dynamic_cast<const StringValue*>(flag.value.get()) != nullptr;
  out << Sprintf(quoted ? "  -%s=%q: %s\n" : "  -%s=%s: %s\n", flag.name, flag.def_value,
                 flag.usage);
}

// The characters XML 1.0 allows: surrogates, most control characters, U+FFFE and U+FFFF fall
// outside.
bool InXMLCharRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Works one code point at a time. A byte that does not decode is consumed alone and becomes
// U+FFFD, so the loop advances on malformed input too.
std::string EscapeXML(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto decoded = DecodeUtf8(text);
    std::size_t len = decoded ? decoded->second : 1;
    char32_t r = decoded ? decoded->first : U'\uFFFD';
    switch (r) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        // U+FFFD is itself in range, so without the first test the undecodable byte would be
        // copied raw.
        if (!decoded || !InXMLCharRange(r)) {
          AppendUtf8(out, U'\uFFFD');
        } else {
          out += text.substr(0, len);
        }
    }
    text.remove_prefix(len);
  }
  return out;
}

// Only `text` is escaped; `tag` must already be a valid element name.
void Element(std::string& out, std::string_view tag, std::string_view text) {
  out += '<';
  out += tag;
  out += '>';
  out += EscapeXML(text);
  out += "</";
  out += tag;
  out += '>';
}

}  // namespace

void FlagSet::PrintDefaults() const {
  for (const Flag* flag : Formal()) {
    if (flag->hidden || (print_filter_ && !print_filter_(*flag))) continue;
    PrintFlag(Output(), *flag);
  }
}

void FlagSet::PrintDefaultsFiltered(const Filter& filter) const {
  for (const Flag* flag : Formal()) {
    if (flag->hidden || !(filter ? filter(*flag) : flag->important)) continue;
    PrintFlag(Output(), *flag);
  }
}

void FlagSet::DefaultUsage() const {
  Output() << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

// Passes on the filter that Help sets while it prints. With none set, only the important options
// are listed, unlike DefaultUsage, which then lists every visible one.
void PackageUsage() {
  FlagSet& set = CommandLine();
  set.Output() << "Usage of " << set.name() << ":\n";
  set.PrintDefaultsFiltered(set.print_filter_);
}

// Tries the filters in order, and the first that matches at least one visible option decides the
// whole listing. A pattern that matches some name therefore never reaches import paths or usage
// texts. Every path ends the process with status 2.
void FlagSet::Help(bool pattern_given, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // The default pattern accepts "main" and "main.(*Tool)" but not "mainframe".
  RE2 re(pattern_given ? pattern : R"(^main(\..+)?$)", options);
  if (!re.ok()) {
    Output() << "flag: error in regular expression for -help: " << re.error() << "\n";
    base::Exit(2);
  }
  // These capture locals by reference, so a copy of one must not be used after this function.
  const Filter filters[] = {
      [&](const Flag& f) { return !pattern_given && f.important; },
      [&](const Flag& f) { return RE2::PartialMatch(f.name, re); },
      [&](const Flag& f) { return RE2::PartialMatch(f.import_path, re); },
      [&](const Flag& f) { return RE2::PartialMatch(f.usage, re); },
  };
  const Filter* found = nullptr;
  for (const Filter& filter : filters) {
    for (const Flag* flag : Formal()) {
      if (!flag->hidden && filter(*flag)) {
        found = &filter;
        break;
      }
    }
    if (found != nullptr) break;
  }
  if (found != nullptr || !pattern_given) {
    // An empty filter leaves the choice to the usage printer.
    print_filter_ = found != nullptr ? *found : Filter();
    PrintUsage();
    print_filter_ = Filter();
  } else {
    Output() << Sprintf("flag: no flags match help pattern %q\n", pattern);
  }
  base::Exit(2);
}

// Writes every visible option as one XML document. Without a set output it goes to standard
// output, not to standard error as the other help forms do.
Error FlagSet::HelpXML() {
  std::string xml = "<AllFlags>";
  Element(xml, "program", name_);
  Element(xml, "usage", "");
  for (const Flag* flag : Formal()) {
    if (flag->hidden) continue;
    xml += "<flag>";
    Element(xml, "file", flag->import_path);
    Element(xml, "name", flag->name);
    Element(xml, "meaning", flag->usage);
    Element(xml, "default", flag->def_value);
    Element(xml, "current", flag->value ? flag->value->String() : flag->def_value);
    Element(xml, "type", flag->value->TypeDescription().value_or(""));
    xml += "</flag>";
  }
  xml += "</AllFlags>";
  std::ostream& out = output_ != nullptr ? *output_ : std::cout;
  out << xml << "\n";
  // Flushing first brings failures of buffered writes into the stream state tested next.
  out.flush();
  if (!out) return Error("flag: writing the XML help failed");
  return Error();
}

}  // namespace base::flag
