/*
 * Formats a moment as Los Angeles civil time by reading the system's zone file anew on every call
 * and passing its bytes to FormatInZone. Nothing is cached, and a failed open or read reaches the
 * caller with the path attached.
 */
#include <array>

#include "base/build/build.h"
#include "base/build/internal/zone_database.h"
#include "base/format.h"
#include "base/os/file.h"

namespace base::build::internal {
namespace {

constexpr const char* kLosAngeles = "/usr/share/zoneinfo/America/Los_Angeles";

// Reads a whole small file; an error when it cannot be opened or read.
Result<Bytes> ReadSmallFile(const char* path) {
  auto file = os::File::Open(path);
  if (!file) return Fail(MakePathError("open", path, file.error()));
  Bytes out;
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    const Result<std::size_t> n = file->Read(buf.data(), buf.size());
    if (!n) return Fail(MakePathError("read", path, n.error()));
    if (*n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    // Bounds memory: with full 4096-byte reads the 257th, at 1052672 bytes, ends the loop.
    if (out.size() > (1 << 20)) break;
  }
  return out;
}

}  // namespace

Result<std::string> FormatInLosAngeles(TimePoint t) {
  const Result<Bytes> tzif = ReadSmallFile(kLosAngeles);
  if (!tzif) return Fail(tzif.error());
  return FormatInZone(t, *tzif);
}

}  // namespace base::build::internal
