/*
 * Turns a request's parameters into Args, and Args back into a page address. Parsing is lenient: a
 * value that does not parse leaves its default, and only a non-zero span id or a complete family
 * and bucket pair sets selects. Links start from a copy of the current Args with some pairs
 * changed; there a wrong key or type panics, because the pairs come from calling code and not from
 * the request.
 */
#include "debug/requestz/page_args.h"

#include <charconv>
#include <optional>

#include "base/flag/parse.h"
#include "base/panic.h"
#include "cloud/platform/url/url.h"
#include "debug/web/html.h"

namespace debug::requestz {
namespace {

// A span id: hexadecimal after "0x", else decimal.
std::optional<std::uint64_t> ParseSpanID(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  // from_chars takes no 0x prefix itself, hence the removal above. The end check refuses
  // leftovers: 0x1f gives 31, but 1f stops after the 1 and is refused, as is a number over 64
  // bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int> ParseInt(std::string_view text) {
  base::Result<std::int64_t> v = base::flag::ParseDecimal(text, 32);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<bool> ParseBool(std::string_view text) {
  base::Result<bool> v = base::flag::ParseBool(text);
  if (!v) return std::nullopt;
  return *v;
}

// The first non-empty value of the two keys.
std::string FirstOf(const web::Request& r, std::string_view key, std::string_view alias) {
  std::string v = r.FormValue(key);
  return v.empty() ? r.FormValue(alias) : v;
}

template <class T>
const T& ValueOf(const Args::LinkValue& v, const std::string& key) {
  if (const T* t = std::get_if<T>(&v)) return *t;
  base::Panic("requestz: wrong kind of value for Link key " + key);
}

}  // namespace

std::string Args::url() const {
  cloud::platform::url::Values q;
  q.Set("b", std::to_string(Bucket));
  if (Expanded) q.Set("exp", "1");
  q.Set("fam", Family);
  if (Num != 0) q.Set("num", std::to_string(Num));
  if (Skiro && Bucket >= 0) q.Set("rtraced", "1");
  return web::FilterUrl("/requestz?" + q.Encode());
}

std::string Args::LinkOf(const std::vector<LinkValue>& pairs) const {
  // The copy still holds SpanID, but url() does not write it, so a link from a span's page selects
  // by family and bucket.
  Args a = *this;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const std::string* key = std::get_if<std::string>(&pairs[i]);
    if (key == nullptr) base::Panic("unknown Link key (not a text)");
    const LinkValue& v = pairs[i + 1];
    if (*key == "b" || *key == "rtype") {
      a.Bucket = ValueOf<int>(v, *key);
    } else if (*key == "exp" || *key == "rexpand") {
      a.Expanded = ValueOf<bool>(v, *key);
    } else if (*key == "fam" || *key == "rfamily") {
      a.Family = ValueOf<std::string>(v, *key);
    } else if (*key == "num") {
      a.Num = ValueOf<int>(v, *key);
    } else if (*key == "rtraced") {
      a.Skiro = ValueOf<bool>(v, *key);
    } else {
      base::Panic("unknown Link key " + *key);
    }
  }
  return a.url();
}

ParsedArgs ParseArgs(const web::Request& r) {
  ParsedArgs p;
  Args& a = p.args;
  if (std::optional<std::uint64_t> id = ParseSpanID(r.FormValue("rid")); id && *id != 0) {
    a.SpanID = *id;
    p.selects = true;
  }
  // Both keys are read in turn, so when both parse, rexpand wins; with FirstOf below, the first
  // key wins if it is not empty.
  for (const char* key : {"exp", "rexpand"}) {
    if (std::optional<bool> v = ParseBool(r.FormValue(key))) a.Expanded = *v;
  }
  if (std::optional<bool> v = ParseBool(r.FormValue("rtraced"))) a.Skiro = *v;
  if (std::optional<int> v = ParseInt(FirstOf(r, "num", "rnum"))) a.Num = *v;
  const std::string family = FirstOf(r, "fam", "rfamily");
  const std::optional<int> bucket = ParseInt(FirstOf(r, "b", "rtype"));
  // A family without a usable bucket, or the reverse, selects nothing: b=-2 leaves Family and
  // Bucket at their defaults.
  if (!family.empty() && bucket && *bucket >= kActiveBucket) {
    a.Family = family;
    a.Bucket = *bucket;
    p.selects = true;
  }
  return p;
}

}  // namespace debug::requestz
