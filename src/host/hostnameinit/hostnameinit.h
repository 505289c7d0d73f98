// hostnameinit: the machine's host name, from the machine-identity file when the machine has one,
// else from the operating system; both cached for the process. Also the helpers that cut a host
// name down to its first label or drop its IP-version marker.
//
// Any thread may call these functions. The cache's lock is held only to read or store a name,
// never while the file is read or the system is asked, so two threads that find the cache empty
// may both do the work; the later store wins.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace host::hostnameinit {

// Where the machine's identity service writes the machine-identity file.
inline constexpr std::string_view kMachineIdentityPath = "/etc/halvanemachineidentity/live/machine_identity.pb";

// Registers ResetCache as a start-up function of the full server start-up routine.
void Init();

// HVKTHostname() when it gives a name, else SystemHostname().
std::string Hostname();
// The machine's fully qualified name from the machine-identity file: empty when the file names
// none, the read or decode error when it cannot be read. A name is cached; an empty result is
// tried again on the next call.
base::Result<std::string> HVKTHostname();
// The operating system's host name, or empty when it cannot be read or when
// OSTREL_UTS_NS_ENABLED is "true" (the task runs in a UTS namespace of its own, whose name is
// not the machine's). A name is cached; an empty result is not.
std::string SystemHostname();
// Empties both caches.
void ResetCache();

// `name` up to its first ".", ":" or Unicode white-space character; the whole name when there is
// none. Invalid UTF-8 bytes are not white space.
std::string StripDomainAndPort(std::string_view name);
// `name` in lower case without its IP-version marker: the production host name without its
// suffix's "-v4"/"-v6"; for another name, "-v4"/"-v6" just before the first "." or ":" (or at
// the end) is removed.
std::string StripIPVersionSuffix(std::string_view name);

}  // namespace host::hostnameinit
