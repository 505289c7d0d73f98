#include "rpc/core/internal/bounded_output.h"

#include <algorithm>

namespace rpc::internal {
namespace {

constexpr std::size_t kFirstStep = 4096;
// Capacity doubles up to this, then jumps to the limit.
constexpr std::size_t kLastDoubling = 8 << 20;

}  // namespace

BoundedOutput::BoundedOutput(BufferPtr& out, std::size_t size_hint, std::size_t ceiling)
    : out_(out), ceiling_(ceiling) {
  const std::size_t first = std::min(std::max(size_hint, kFirstStep), ceiling_ + 1);
  if (out_ == nullptr || out_.use_count() > 1 || out_->capacity() < first) {
    buffree(out_);
    out_ = bufalloc(first);
  }
  out_->resize(0);
}

BoundedOutput::~BoundedOutput() { out_->resize(written_); }

std::span<std::uint8_t> BoundedOutput::Room() {
  const std::size_t limit = ceiling_ + 1;
  if (written_ >= limit) return {};
  if (written_ >= out_->capacity()) {
    // Doubling while copies are cheap, then straight to the limit: the pages of a large buffer
    // cost nothing until written, whereas each copy keeps the old and the new buffer alive at once.
    const std::size_t doubled = 2 * out_->capacity();
    out_->resize(written_);
    bufresize(out_, doubled > kLastDoubling || doubled >= ceiling_ ? limit : doubled);
  }
  out_->resize(std::min(out_->capacity(), limit));
  return out_->span().subspan(written_);
}

}  // namespace rpc::internal
