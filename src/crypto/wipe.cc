/*
 * Each overload cleanses the bytes before any clear, because clear only resets the size and would
 * leave the old contents in memory.
 */
#include "crypto/wipe.h"

#include <openssl/crypto.h>

namespace crypto {

void Wipe(std::span<std::uint8_t> data) {
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

void Wipe(base::Bytes& data) {
  Wipe(std::span<std::uint8_t>(data));
  data.clear();
}

void Wipe(std::string& data) {
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
  data.clear();
}

}  // namespace crypto
