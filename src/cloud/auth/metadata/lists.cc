/*
 * Turns list bodies into vectors: plain text is cut at newlines, while tags go through the strict
 * JSON reader and fail as a whole at the first item that is neither text nor null.
 */
#include "cloud/auth/metadata/lists.h"

#include "base/format.h"
#include "base/strings.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth::metadata {

namespace strictjson = platform::strictjson;

std::vector<std::string> ParseLines(std::string_view body) {
  std::vector<std::string> out;
  std::string_view rest = base::TrimSpace(body);
  while (true) {
    const std::size_t nl = rest.find('\n');
    out.emplace_back(base::TrimSpace(rest.substr(0, nl)));
    // At the last line nl is npos, and npos + 1 wraps to 0, so without leaving here the loop would
    // never end. "a\n\nb\n" gives "a", "" and "b".
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

base::Result<std::vector<std::string>> ParseTags(std::string_view body) {
  auto doc = strictjson::Document::Parse(body);
  if (!doc) return base::Fail(doc.error());
  const strictjson::Value root = doc->root();
  if (root.kind() != strictjson::Kind::kArray) return base::Fail(strictjson::UnmarshalTypeError(root, "", "[]string"));
  std::vector<std::string> tags;
  tags.reserve(root.size());
  for (std::size_t i = 0; i < root.size(); ++i) {
    const strictjson::Value v = root.at(i);
    if (v.IsNull()) {
      tags.emplace_back();
    } else if (v.kind() == strictjson::Kind::kString) {
      tags.push_back(v.String());
    } else {
      return base::Fail(strictjson::UnmarshalTypeError(v, base::Sprintf("[%d]", i), "string"));
    }
  }
  return tags;
}

}  // namespace cloud::auth::metadata
