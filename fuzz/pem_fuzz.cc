// PEM texts: every block the reader returns is written back with EncodePem and read again as the
// same block, the whole list reads back from the written blocks, and the first block is the one
// FirstPemBlock returns (which fails exactly when the list is empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/pem.h"

namespace {

bool Same(const crypto::PemBlock& a, const crypto::PemBlock& b) { return a.label == b.label && a.der == b.der; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto blocks = crypto::PemBlocks(text);
  const auto first = crypto::FirstPemBlock(text);
  if (!blocks) return 0;
  if (blocks->empty() != !first) __builtin_trap();
  if (first && !Same(*first, blocks->front())) __builtin_trap();

  std::string written;
  for (const crypto::PemBlock& block : *blocks) {
    const std::string pem = crypto::EncodePem(block.label, block.der);
    const auto again = crypto::FirstPemBlock(pem);
    if (!again || !Same(*again, block)) __builtin_trap();
    written += pem;
  }
  const auto all = crypto::PemBlocks(written);
  if (!all || all->size() != blocks->size()) __builtin_trap();
  for (std::size_t i = 0; i < all->size(); ++i) {
    if (!Same((*all)[i], (*blocks)[i])) __builtin_trap();
  }
  return 0;
}
