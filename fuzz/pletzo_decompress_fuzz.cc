// Feeds arbitrary streams to the in-house block decoder (pletzo::Decompress), into an output of
// the length the stream declares, or of 1 MiB when it declares more (which must then fail as too
// little space, writing nothing). The decoder must stay within its output, and a failure other
// than too little space must be the corrupt-input one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "rpc/observability/util/pletzo/pletzo.h"

namespace pletzo = rpc::observability::util::pletzo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView src(data, size);
  const base::Result<std::size_t> declared = pletzo::UncompressedLength(src);
  constexpr std::size_t kMaxOutput = 1 << 20;
  base::Bytes dst(declared ? std::min(*declared, kMaxOutput) : 16);
  const pletzo::DecompressResult r = pletzo::Decompress(dst, src);
  if (r.written > dst.size()) std::abort();
  if (declared && *declared > dst.size() && (r.err.ok() || r.written != 0)) std::abort();
  if (r.err && !base::Is(r.err, pletzo::kErrCorruptInput) && !(declared && *declared > dst.size())) std::abort();
  return 0;
}
