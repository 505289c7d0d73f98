// The locality kinds: their names, which ones a host may be asked about, and the error values
// that the machine-locality client shares with its callers (statuses of the canonical space,
// always the same values, so callers compare them with ==). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "host/proto/locality.pb.h"

namespace host::machinelocality {

using Kind = host::locality::LocalityKind;

// One slot per kind value from 0 to the largest kind (BUILDING_TYPE, 27).
inline constexpr int kKindSlots = host::locality::LocalityKind_MAX + 1;

// True for a kind value that has a slot (0 to 27, named or not).
inline bool HasSlot(Kind kind) { return kind >= 0 && kind < kKindSlots; }
// True for the kinds keyed by IP address (IP_CLUSTER, IP_SATELLITE).
bool IsIPKind(Kind kind);

// "invalid locality kind for host kind" (INVALID_ARGUMENT).
base::Error ErrInvalidKindForHostKind();
// "key not found" (NOT_FOUND).
base::Error ErrKeyNotFound();
// "invalid locality kind" (INVALID_ARGUMENT).
base::Error ErrInvalidKind();
// "use of locality kind UNKNOWN is always an error" (INVALID_ARGUMENT).
base::Error ErrUnknownKind();

// The kind named `name`, in any case ("cluster" gives CLUSTER); ErrUnknownKind for "unknown",
// ErrInvalidKind for a name that is no kind.
base::Result<Kind> KindForString(std::string_view name);
// The kind's name in lower case; the errors of KindForString for UNKNOWN and for a value with no
// name.
base::Result<std::string> StringForKind(Kind kind);

// True when a host of the kind ClassifyHostname gives for `name` may be asked about `kind`:
// production hosts about 18 kinds of where they stand, no other host about anything.
bool LocalityIsValidForHostName(std::string_view name, Kind kind);

}  // namespace host::machinelocality
