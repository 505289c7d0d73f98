// Feeds arbitrary text to the URL parser and checks what must hold of every URL it accepts:
// its text parses again to the same text, reference resolution against a fixed base and the
// masking of credentials do not fail, and the escapers round-trip the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/platform/url/url.h"

namespace url = cloud::platform::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto u = url::Parse(input)) {
    const std::string text = u->String();
    auto again = url::Parse(text);
    if (!again || again->String() != text) std::abort();
    (void)u->EscapedPath();
    (void)u->RequestURI();
    (void)u->Hostname();
    (void)u->Port();
    (void)u->Query().Encode();
    (void)u->Redacted();
    static const url::URL base = url::Parse("https://h.invalid/a/b/c?q#f").value();
    (void)base.ResolveReference(*u).String();
  }
  (void)url::ParseRequestURI(input);
  (void)url::Redact(input);

  auto query = url::ParseQuery(input);
  if (query) {
    // Encoding what parsed and parsing that again gives the same values.
    auto round = url::ParseQuery(query->Encode());
    if (!round || round->Encode() != query->Encode()) std::abort();
  }
  if (url::QueryUnescape(url::QueryEscape(input)).value_or("") != input) std::abort();
  if (url::PathUnescape(url::PathEscape(input)).value_or("") != input) std::abort();
  return 0;
}
