// What the request-trace page takes from the machine, read once at start-up: the time zone its
// times are shown in and the short host name of its trace-viewer links. Any thread may read
// them afterwards.
#pragma once

#include <ctime>
#include <string>

#include "base/clock.h"

namespace debug::requestz {

// Reads the local zone (a zone that cannot be read gives the fixed zone "UTC-8", 8 hours west
// of UTC) and the host name cut before its first "." (a dot at position 0 cuts nothing). A host
// name that cannot be read is logged as a WARNING and leaves the short name empty.
void LoadPageEnvironment();

// The short host name; empty before LoadPageEnvironment and when it could not be read.
std::string ShortHostName();

// The civil fields of `t` in the page's zone.
std::tm ZoneTime(base::TimePoint t);

}  // namespace debug::requestz
