// PEM blocks of a text, whatever their labels: text around them is skipped.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Every block of `text`, in order; none is an empty list. A block with headers (an encrypted
// key) or a malformed block (broken base64, a missing end line) fails the whole text.
base::Result<std::vector<PemBlock>> PemBlocks(std::string_view text);

// The block as PEM text: "-----BEGIN <label>-----", the base64 body in lines of 64, the end line.
std::string EncodePem(std::string_view label, base::ByteView der);

}  // namespace crypto
