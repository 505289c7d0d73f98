// Feeds arbitrary bytes to the strict JSON reader and checks what every accepted document must
// give: its root's raw slice is the input without surrounding blanks, every member of every
// object reads through the typed getters without a crash, and the generic value written out
// reads again. The outline of the same bytes must accept and refuse alike, with the same error,
// and hold the same values, texts and members in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/platform/strictjson/outline.h"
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

// Whether the outline's node holds what the document's value holds, all the way down.
bool SameAsDocument(const strictjson::Outline::Node& o, const strictjson::Value& v) {
  if (o.kind() != v.kind() || o.raw() != v.raw()) return false;
  std::size_t i = 0;
  bool same = true;
  switch (v.kind()) {
    case strictjson::Kind::kString: return o.Text() == v.String();
    case strictjson::Kind::kArray:
      o.ForEachElement([&](const strictjson::Outline::Node& e) {
        same = same && i < v.size() && SameAsDocument(e, v.at(i));
        ++i;
      });
      return same && i == v.size();
    case strictjson::Kind::kObject:
      o.ForEachMember([&](const strictjson::Outline::Node& name, const strictjson::Outline::Node& value) {
        same = same && i < v.size() && name.Text() == v.name(i) && SameAsDocument(value, v.member(i));
        ++i;
      });
      if (!same || i != v.size()) return false;
      {
        // The sorted walk is the sorted map's: its names in order, each with its last value.
        const nlohmann::json sorted = strictjson::ToSortedJSON(v);
        auto it = sorted.begin();
        o.ForEachMemberSorted([&](const strictjson::Outline::Node& name, const strictjson::Outline::Node& value) {
          if (!same || it == sorted.end() || name.Text() != it.key()) {
            same = false;
            return;
          }
          auto member = strictjson::Document::Parse(value.raw());
          same = member && strictjson::ToSortedJSON(member->root()) == *it;
          ++it;
        });
        return same && it == sorted.end();
      }
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = strictjson::Document::Parse(in);
  auto outline = strictjson::Outline::Parse(in);
  if (bool(doc) != bool(outline)) std::abort();
  if (!doc) {
    if (doc.error().message() != outline.error().message()) std::abort();
    return 0;
  }
  if (!SameAsDocument(outline->root(), doc->root())) std::abort();
  const std::string_view raw = doc->root().raw();
  const std::size_t first = in.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || raw != in.substr(first, raw.size())) std::abort();
  if (in.find_first_not_of(" \t\r\n", first + raw.size()) != std::string_view::npos) std::abort();
  Walk(doc->root(), 0);
  if (!strictjson::ParseToJSON(strictjson::Write(strictjson::ToJSON(doc->root())))) std::abort();
  return 0;
}
