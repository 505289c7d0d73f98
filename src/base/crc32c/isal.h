// ISA-L's crc32_iscsi (several interleaved CRC32 chains folded with carry-less multiplies, in
// the widest form the processor has): the raw register in and out, lengths as int. On Linux it
// is opened on first use rather than linked, so that a run that checks no CRC (most of the
// tool's runs) does not map the library at start; the Windows executable links it statically.
#pragma once

namespace base::crc32c::internal {

using IsalCrc = unsigned int (*)(unsigned char* buffer, int len, unsigned int init_crc);

// The function; null when the library or the function cannot be found. Any thread.
IsalCrc Isal();

}  // namespace base::crc32c::internal
