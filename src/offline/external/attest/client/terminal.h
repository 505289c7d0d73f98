// The process's standard descriptors where platforms differ: whether standard input is a
// terminal, dropping what was typed on it ahead of a prompt, and a write to standard output that
// reports every byte that did not reach it. terminal_posix.cc implements them over the
// descriptors 0, 1 and 2; terminal_windows.cc over the process's standard handles, writing a
// console's text as UTF-16.
//
// Called from the tool's one thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace offline::external::attest::client {

// Whether standard input is a terminal that a person types on (a console window, a
// pseudo-terminal). A terminal that has closed is none.
bool StandardInputIsTerminal();

// Drops what was typed on the terminal of standard input and not read yet: the terminal's own
// queue, what the C stream `stdin` holds and its end-of-input mark, so that the next read waits
// for what is typed from now on.
// REQUIRES: StandardInputIsTerminal().
void DiscardTerminalInput();

// Writes all of `text` to standard output unbuffered, going on after short writes and
// interruptions, and waiting while an output opened non-blocking is full. Returns the cause
// when any of it did not reach the output (a closed terminal, a full disk, a pipe whose reader
// left: that one does not end the process with a signal).
base::Error WriteStandardOutput(std::string_view text);

// Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null, read-only, so
// that no socket or file the process opens later takes its number (and gets console text written
// into it), while a write to it still fails as to a closed descriptor. On Windows each standard
// handle that is missing or names no open handle becomes NUL, read-only, in the same way, and the
// C run-time's standard output and error write their bytes unchanged (no carriage returns added).
// REQUIRES: called first in main, before anything opens a descriptor.
void ReserveStandardDescriptors();

}  // namespace offline::external::attest::client
