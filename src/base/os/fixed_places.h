// The host's fixed places: the absolute paths where a Linux machine's own services keep what the
// server libraries read (the machine identity under /etc, the metadata server's files under /run,
// the tracing daemon's configuration, the shared temporary folder /tmp).
//
// Windows has no such places: there a path such as /etc/x names a folder at the root of the
// current drive (C:\etc\x), which any local user may create and fill, so a reader that opened it
// would take another user's file for the machine's. A reader asks here for its place and, given
// none, behaves as when the file is not there.
//
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::os {

// The host's fixed place `path` (an absolute Linux path): `path` itself on POSIX, none on
// Windows.
std::optional<std::string> FixedPlace(std::string_view path);

// The host's folder for temporary files that other programs look in: "/tmp" on POSIX, the
// user's temporary folder on Windows (GetTempPathW, without its trailing separator), or none
// when Windows gives none.
std::optional<std::string> TemporaryPlace();

}  // namespace base::os
