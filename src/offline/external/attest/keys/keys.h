// The tool's built-in public keys: one key file per deployment environment, compiled in.
//
// The files are "devkeys.pub", "stagingkeys.pub" and "prodkeys.pub"; each holds PEM public keys
// separated by an empty line. Read-only after start; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/keys.h"
#include "offline/common/embeddata/embeddata.h"

namespace offline::external::attest::keys {

// The embedded key files, under their paths in the source tree.
const common::embeddata::FileTree& BuiltInTree();

// Candidate keys, tried in order by the signature checks; entries may be empty.
using KeyList = std::vector<base::Bytes>;

// The key list for environment `env` ("dev", "staging" or "prod", exactly): that file's bytes
// cut at every "\n\n", empty pieces kept. Any other value, or a missing file, gives no keys.
KeyList PublicKeys(const common::embeddata::ByteMap& files, std::string_view env);

// The key that the signature checks read from one entry of a key list: its first PEM block,
// whatever the label, whose DER is a whole PKIX public key. Failures: "pem block is nil for key
// %q" (the entry) and "x509.ParsePKIXPublicKey: %v".
base::Result<crypto::PublicKey> ReadKey(std::string_view entry);

// True when `key` is the in-tree development key, whose private half is in the repository.
bool IsDevelopmentKey(const crypto::PublicKey& key);

// For a build stamped with a release version, which must never trust the development key
// however it got in: empties every entry of every file that holds it (an empty entry verifies
// nothing), keeping the other entries and their order. Returns the names of the files changed.
std::vector<std::string> RefuseDevelopmentKey(common::embeddata::ByteMap& files);

}  // namespace offline::external::attest::keys
