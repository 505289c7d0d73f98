#include "rpc/internal/bounded_output.h"

#include <algorithm>

namespace rpc::internal {
namespace {

constexpr std::size_t kFirstStep = 4096;
// Capacity doubles up to this, then jumps to the limit.
constexpr std::size_t kLastDoubling = 8 << 20;
// Room is zero-filled ahead of the decoder this much at a time.
constexpr std::size_t kStep = 256 * 1024;

}  // namespace

BoundedOutput::BoundedOutput(base::Bytes& out, std::size_t size_hint, std::size_t ceiling)
    : out_(out), ceiling_(ceiling) {
  out_.clear();
  out_.reserve(std::min(std::max(size_hint, kFirstStep), ceiling_ + 1));
}

BoundedOutput::~BoundedOutput() { out_.resize(written_); }

std::span<std::uint8_t> BoundedOutput::Room() {
  const std::size_t limit = ceiling_ + 1;
  if (written_ >= limit) return {};
  if (written_ >= out_.capacity()) {
    // Doubling while copies are cheap, then straight to the limit: reserved pages cost nothing
    // until written, whereas each copy keeps the old and the new block alive at once.
    const std::size_t doubled = 2 * out_.capacity();
    out_.reserve(doubled > kLastDoubling || doubled >= ceiling_ ? limit : doubled);
  }
  const std::size_t room = std::min(out_.capacity(), limit) - written_;
  const std::size_t step = std::min(room, std::max(kStep, written_ / 8));
  out_.resize(written_ + step);
  return std::span<std::uint8_t>(out_).subspan(written_);
}

void BoundedOutput::Wrote(std::size_t n) {
  written_ += n;
  out_.resize(written_);
}

}  // namespace rpc::internal
