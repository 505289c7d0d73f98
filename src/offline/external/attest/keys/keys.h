// The tool's built-in public keys: one key file per deployment environment, compiled in.
//
// The files are "devkeys.pub", "stagingkeys.pub" and "prodkeys.pub"; each holds PEM public keys
// separated by an empty line. Read-only after start; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "offline/common/embeddata/embeddata.h"

namespace offline::external::attest::keys {

// The embedded key files, under their paths in the source tree.
const common::embeddata::FileTree& BuiltInTree();

// Candidate keys, tried in order by the signature checks; entries may be empty.
using KeyList = std::vector<base::Bytes>;

// The key list for environment `env` ("dev", "staging" or "prod", exactly): that file's bytes
// cut at every "\n\n", empty pieces kept. Any other value, or a missing file, gives no keys.
KeyList PublicKeys(const common::embeddata::ByteMap& files, std::string_view env);

}  // namespace offline::external::attest::keys
