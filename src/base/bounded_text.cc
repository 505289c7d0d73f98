/*
 * Stores the first limit_ bytes in kept_ while size_ counts every byte given, so the text is cut
 * exactly when size_ is the larger. Both appends also keep a running count of trailing white
 * space, which lets the trim cover bytes that were never stored. Finish comes last, since it moves
 * the kept text out.
 */
#include "base/bounded_text.h"

#include <algorithm>

#include "base/format.h"

namespace base {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

bool IsSpace(char c) { return kSpace.find(c) != std::string_view::npos; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void BoundedText::Append(std::string_view piece) {
  if (piece.empty()) return;
  if (!full()) {
    const std::size_t keep = std::min(piece.size(), limit_ - kept_.size());
    kept_.append(piece.substr(0, keep));
    if (keep < piece.size()) first_left_out_ = piece[keep];
  }
  size_ += piece.size();
  const std::size_t last = piece.find_last_not_of(kSpace);
  // White space alone lengthens the run, any other piece restarts it: "ab \n" gives 4 - 1 - 1 = 2.
  trailing_space_ = last == std::string_view::npos ? trailing_space_ + piece.size() : piece.size() - 1 - last;
}

void BoundedText::AppendRepeated(char c, std::size_t n) {
  if (n == 0) return;
  if (!full()) {
    const std::size_t keep = std::min(n, limit_ - kept_.size());
    kept_.append(keep, c);
    if (keep < n) first_left_out_ = c;
  }
  size_ += n;
  trailing_space_ = IsSpace(c) ? trailing_space_ + n : 0;
}

void BoundedText::TrimTrailingSpace() {
  size_ -= trailing_space_;
  trailing_space_ = 0;
  // Once kept_ is as long as size_, full() is false again and Finish adds no marker.
  if (kept_.size() >= size_) kept_.resize(size_);
}

std::string BoundedText::Finish() && {
  if (!full()) return std::move(kept_);
  // Back to the lead byte of a sequence that the limit cut (at most three continuation bytes).
  std::size_t cut = kept_.size();
  char next = first_left_out_;
  // With limit 4, "abc\xC3\xA9z" has \xA9 next; one step back finds the lead byte \xC3 and cut
  // becomes 3.
  for (int i = 0; i < 3 && cut > 0 && IsContinuation(next); ++i) next = kept_[--cut];
  kept_.resize(cut);
  const std::size_t left_out = size_ - cut;
  kept_ += Sprintf("\n... %d more %s left out", left_out, left_out == 1 ? "byte" : "bytes");
  return std::move(kept_);
}

}  // namespace base
