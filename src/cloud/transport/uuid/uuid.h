// uuid: RFC 4122 UUIDs of version 4 (random), and their text form.
//
// The API clients draw one random UUID per call as its invocation id. Random UUIDs come from
// the system's cryptographic random source (crypto::RandomBytes), optionally through a pool of
// 256 random bytes drawn at once; the pool is off unless EnableRandPool is called.
//
// Everything here is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"

namespace cloud::transport::uuid {

// 16 bytes in RFC 4122 order: byte 0 is the most significant byte of the time-low field. The
// all-zero value is the nil UUID.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr UUID() = default;
  constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }
  // The 36-character form: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits
  // separated by dashes.
  std::string String() const;

  friend constexpr bool operator==(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

inline constexpr UUID kNil{};
// The well-known name spaces of RFC 4122, appendix C.
inline constexpr UUID kNameSpaceDNS{
    {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr UUID kNameSpaceURL{
    {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr UUID kNameSpaceOID{
    {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr UUID kNameSpaceX500{
    {0x6b, 0xa7, 0xb8, 0x14, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// The detail of a text whose length is none that Parse accepts; the error's text is
// "invalid UUID length: <len>".
struct InvalidLengthError : base::ErrorDetail {
  std::size_t len = 0;
};

// A new version-4 UUID from the random source, or the source's error (with the nil UUID).
base::Result<UUID> NewRandom();
// A new version-4 UUID from 16 bytes of `reader` (read again until 16 have arrived). A reader
// that ends first gives base::kErrEOF (no byte) or base::kErrUnexpectedEOF; any other read
// error comes back unchanged.
base::Result<UUID> NewRandomFromReader(base::Reader& reader);
// NewRandom, where a failing random source ends the process (Panic).
UUID New();
// The UUID, or the end of the process with the error's text.
UUID Must(base::Result<UUID> result);

// Pooling: NewRandom takes its bytes from a buffer of 256 random bytes refilled when used up,
// so the source is asked once per 16 UUIDs. Off at start.
void EnableRandPool();
void DisableRandPool();

// Reads one of the text forms, chosen by length:
//   36  xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
//   45  "urn:uuid:" in any letter case, then the 36-character form
//   38  any one character, the 36-character form, any one character ("{...}")
//   32  the 32 digits without dashes
// Digits in either case. Errors: "invalid UUID length: %d" (InvalidLengthError),
// "invalid urn prefix: %q" (the first nine characters), and "invalid UUID format" for a
// missing dash or a pair that is not two hexadecimal digits. No version or variant is checked.
base::Result<UUID> Parse(std::string_view text);

}  // namespace cloud::transport::uuid
