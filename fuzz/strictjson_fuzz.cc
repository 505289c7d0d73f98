// Feeds arbitrary bytes to the strict JSON reader and checks what every accepted document must
// give: its root's raw slice is the input without surrounding blanks, every member of every
// object reads through the typed getters without a crash, and the generic value written out
// reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/platform/strictjson/strictjson.h"

namespace strictjson = cloud::platform::strictjson;

namespace {

void Walk(const strictjson::Value& v, int depth) {
  if (depth > strictjson::kMaxDepth) std::abort();
  if (v.kind() == strictjson::Kind::kArray) {
    for (std::size_t i = 0; i < v.size(); ++i) Walk(v.at(i), depth + 1);
  } else if (v.kind() == strictjson::Kind::kObject) {
    strictjson::Reader r(v);
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::string s;
      std::int64_t n;
      std::uint8_t u;
      double d;
      bool b;
      std::vector<std::string> list;
      std::string raw;
      strictjson::Reader(v).String(v.name(i), s).Int(v.name(i), n);
      strictjson::Reader(v).Int(v.name(i), u).Double(v.name(i), d);
      strictjson::Reader(v).CaseInsensitive().Bool(v.name(i), b).Strings(v.name(i), list).Raw(v.name(i), raw);
      Walk(v.member(i), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = strictjson::Document::Parse(in);
  if (!doc) return 0;
  const std::string_view raw = doc->root().raw();
  const std::size_t first = in.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || raw != in.substr(first, raw.size())) std::abort();
  if (in.find_first_not_of(" \t\r\n", first + raw.size()) != std::string_view::npos) std::abort();
  Walk(doc->root(), 0);
  if (!strictjson::ParseToJSON(strictjson::Write(strictjson::ToJSON(doc->root())))) std::abort();
  return 0;
}
