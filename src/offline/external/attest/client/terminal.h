// The process's standard descriptors where platforms differ. terminal_posix.cc implements them
// over the descriptors 0, 1 and 2; a Windows build puts its console handles behind the same
// functions.
//
// Called from the tool's one thread.
#pragma once

namespace offline::external::attest::client {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null, read-only, so
// that no socket or file the process opens later takes its number (and gets console text written
// into it), while a write to it still fails as to a closed descriptor.
// REQUIRES: called first in main, before anything opens a descriptor.
void ReserveStandardDescriptors();

}  // namespace offline::external::attest::client
