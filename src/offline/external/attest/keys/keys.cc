#include "offline/external/attest/keys/keys.h"

#include <array>
#include <utility>

namespace offline::external::attest::keys {
namespace {

KeyList Split(const base::Bytes& file) {
  const std::string_view text = base::AsString(file);
  KeyList out;
  std::size_t start = 0;
  for (std::size_t cut; (cut = text.find("\n\n", start)) != std::string_view::npos; start = cut + 2) {
    out.push_back(base::ToBytes(text.substr(start, cut - start)));
  }
  out.push_back(base::ToBytes(text.substr(start)));
  return out;
}

}  // namespace

KeyList PublicKeys(const common::embeddata::ByteMap& files, std::string_view env) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFiles = {{
      {"dev", "devkeys.pub"},
      {"staging", "stagingkeys.pub"},
      {"prod", "prodkeys.pub"},
  }};
  for (const auto& [name, file] : kFiles) {
    if (env != name) continue;
    if (auto it = files.find(file); it != files.end()) return Split(it->second);
  }
  return {};
}

}  // namespace offline::external::attest::keys
