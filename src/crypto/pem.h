// The first PEM block of a text, whatever its label: text before it is skipped.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace crypto {

struct PemBlock {
  std::string label;  // e.g. "PUBLIC KEY"
  base::Bytes der;    // the decoded body
};

// Fails with "crypto: no PEM block found" when the text holds none, and for blocks with
// headers (encrypted keys).
base::Result<PemBlock> FirstPemBlock(std::string_view text);

}  // namespace crypto
