/*
 * Hands out views into the borrowed bytes, with the bounds checked before the position moves.
 */
#include "tpm/tpmutil/reader.h"

namespace tpm::tpmutil {

base::Result<base::ByteView> Reader::Take(std::size_t n) {
  // Comes before the EOF test so that an empty U16Bytes may end the data.
  if (n == 0) return base::ByteView();
  const std::size_t left = Remaining();
  if (left == 0) return base::Fail(kEOF);
  if (left < n) return base::Fail(kUnexpectedEOF);
  base::ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

}  // namespace tpm::tpmutil
