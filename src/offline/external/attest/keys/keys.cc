/*
 * Picks an environment's key file out of an embedded map, cuts it into entries at blank lines, and
 * parses an entry's PEM block into a public key. PublicKeys and RefuseDevelopmentKey share Split,
 * so both see the same entries. RefuseDevelopmentKey edits the map in place, so it has to run
 * before PublicKeys for the lists to lack the development key.
 */
#include "offline/external/attest/keys/keys.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "crypto/digest.h"
#include "crypto/pem.h"

namespace offline::external::attest::keys {
namespace {

// SHA-256 of the DER SubjectPublicKeyInfo of the key in the in-tree devkeys.pub.
constexpr std::string_view kDevelopmentKeySha256 = "3746cbe1a714185235e03a3d87767761bacfbc1586032a95cd44ef2a8ed26887";

KeyList Split(const base::Bytes& file) {
  const std::string_view text = base::AsString(file);
  KeyList out;
  std::size_t start = 0;
  for (std::size_t cut; (cut = text.find("\n\n", start)) != std::string_view::npos; start = cut + 2) {
    out.push_back(base::ToBytes(text.substr(start, cut - start)));
  }
  // The rest after the last cut is kept even when empty: "a\n\n" gives "a" and "", and an empty
  // file gives one empty entry.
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

base::Result<crypto::PublicKey> ReadKey(std::string_view entry) {
  auto block = crypto::FirstPemBlock(entry);
  if (!block) return base::Fail(base::Errorf("pem block is nil for key %q", entry));
  auto key = crypto::PublicKey::ParsePkix(block->der);
  if (!key) return base::Fail(base::Errorf("x509.ParsePKIXPublicKey: %v", key.error()));
  return key;
}

bool IsDevelopmentKey(const crypto::PublicKey& key) {
  // Hashing the re-encoded key, not the entry's text, makes line endings and PEM labels
  // irrelevant. The constant is lowercase hex, which HexEncode's output must match.
  return base::HexEncode(crypto::Digest(crypto::Hash::kSha256, key.MarshalPkix())) == kDevelopmentKeySha256;
}

std::vector<std::string> RefuseDevelopmentKey(common::embeddata::ByteMap& files) {
  std::vector<std::string> changed;
  for (auto& [name, bytes] : files) {
    KeyList entries = Split(bytes);
    bool refused = false;
    for (base::Bytes& entry : entries) {
      auto key = ReadKey(base::AsString(entry));
      if (key && IsDevelopmentKey(*key)) {
        // Cleared, not erased, so the join below still writes the separators around it.
        entry.clear();
        refused = true;
      }
    }
    if (!refused) continue;
    // Joined again at the cuts Split made, so the other entries come back as they were.
    std::string file;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) file += "\n\n";
      file += base::AsString(entries[i]);
    }
    bytes = base::ToBytes(file);
    changed.push_back(name);
  }
  return changed;
}

}  // namespace offline::external::attest::keys
