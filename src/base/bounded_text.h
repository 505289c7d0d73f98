// BoundedText: a text put together piece by piece that keeps at most a fixed number of bytes and
// only counts the rest, for texts made from outside input (an error reply's body, say): keeping
// it costs no more memory than the limit, and a piece past the limit is counted, not copied.
//
//   base::BoundedText text(64 << 10);
//   text.Append("halvaneapi: ");
//   text.AppendRepeated(' ', 4);
//   std::string s = std::move(text).Finish();
//
// A text that went past the limit ends, after the kept bytes, in "\n... <n> more bytes left out",
// where n counts every byte that was not kept. One thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

class BoundedText {
 public:
  explicit BoundedText(std::size_t limit) : limit_(limit) {}

  void Append(std::string_view piece);
  void AppendRepeated(char c, std::size_t n);
  // Takes the trailing ASCII white space (blank, \t, \n, \v, \f, \r) of what was appended so far
  // off the text, kept or counted.
  void TrimTrailingSpace();

  // The length of the whole text so far, kept and left out.
  std::size_t size() const { return size_; }
  // True once a byte was left out: every further piece is only counted.
  bool full() const { return size_ > kept_.size(); }

  // The kept text, and the marker when bytes were left out. A cut falls at the start of a UTF-8
  // sequence, so it never splits a character.
  std::string Finish() &&;

 private:
  std::size_t limit_;
  std::string kept_;
  std::size_t size_ = 0;
  std::size_t trailing_space_ = 0;  // of the whole text
  char first_left_out_ = 0;         // valid when full()
};

}  // namespace base
