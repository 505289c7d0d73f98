// file: the one way the cloud libraries read a whole file that the user's environment or
// configuration names (credentials documents, certificate configurations, certificates and
// keys, token files, certificate-provider metadata). Such a path may name anything: a device
// that never ends (/dev/zero), a FIFO whose writer goes on for ever, or a huge file. Every read
// therefore has a cap, and what lies beyond it is never held in memory.
//
// Data files that a library reads on its own schedule (at a lookup, at a reload tick) go
// through ReadRegularFile instead, which never waits on what it finds at the path and refuses
// anything but a regular file.
//
// Pure functions; any thread. A ReadFile blocks as the file does (a FIFO waits for its writer).
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace cloud::platform::file {

// The cap of a document read whole: a credentials file, a certificate configuration, a PEM file,
// a token file.
inline constexpr std::size_t kMaxDocumentSize = 1 << 20;

// The cause of a read refused because the file holds more than its cap.
inline constexpr base::Sentinel kErrFileTooLarge{"file too large"};
// The cause of a ReadRegularFile refused because the path names a FIFO, a device, a directory
// or a socket.
inline constexpr base::Sentinel kErrNotRegularFile{"not a regular file"};

// The contents of the file at `path`, which must hold at most `max_bytes` bytes. At most
// `max_bytes` + 1 bytes are ever read, and a regular file whose size already exceeds the cap is
// not read at all. A failure is a base::PathError: "open <path>: <cause>" or "read <path>:
// <cause>", the cause being the base::SystemError of the failed call, or, for a longer file,
// kErrFileTooLarge with the cap: "read <path>: file too large (the limit is <max_bytes> bytes)".
base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes);

// The contents of the regular file at `path`, which must hold at most `max_bytes` bytes, read
// without ever waiting for a writer: the open does not block (a FIFO is not waited for), and
// anything but a regular file (after symbolic links) is refused as "read <path>: not a regular
// file" (kErrNotRegularFile). No more bytes are read than the file held when it was opened, so a
// file that grows meanwhile gives what it held then. Other failures are those of ReadFile.
base::Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// True when `err`, as ReadFile or ReadRegularFile reports it, says that the file does not exist.
bool IsNotExist(const base::Error& err);

}  // namespace cloud::platform::file
