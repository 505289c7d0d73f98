// tpmutil::Reader: a byte source over borrowed bytes whose read position only moves forward.
//
// Decoders of TPM structures read from one Reader and stop at the first error. Every read takes
// an exact count and is checked against the bytes left before anything is copied or allocated.
// A Reader is used by one thread at a time; the bytes it views must outlive it.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/eof.h"
#include "base/error.h"
#include "base/result.h"

namespace tpm::tpmutil {

// End of data where a value should start: base's end-of-input sentinel, so callers may test
// for either name.
inline constexpr const base::Sentinel& kEOF = base::kErrEOF;
// End of data inside a value (base::kErrUnexpectedEOF).
inline constexpr const base::Sentinel& kUnexpectedEOF = base::kErrUnexpectedEOF;

class Reader {
 public:
  explicit Reader(base::ByteView data) : data_(data) {}

  // Bytes not yet read.
  std::size_t Remaining() const { return data_.size() - pos_; }
  // The unread bytes, without consuming them.
  base::ByteView Rest() const { return data_.subspan(pos_); }

  // Consumes exactly `n` bytes and returns a view of them. Fails with kEOF when no byte is left
  // (and n > 0), with kUnexpectedEOF when fewer than n are; nothing is consumed on failure.
  base::Result<base::ByteView> Take(std::size_t n);

 private:
  base::ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace tpm::tpmutil
