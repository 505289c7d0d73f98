// Who this job is, for recording which job set a privacy attribute: its resource identifier
// (HOKL) built from the cluster-task environment, and the hashes of it that the setter fields of
// the request part hold (a 32-bit first version and a 64-bit typed second version).
//
// A HOKL is a scheme, "://" and ':'-separated tokens; for a cluster job
// "ostreljob://<user>:<job>:<cell>" (version 1) or "ostreljob://<user>:<canonical job>:*"
// (version 2). Everything here is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace privacy::attributesetterutils {

// The environment values a job's HOKL is built from.
struct JobEnvironment {
  std::string task_handle;    // OSTREL_TASK_HANDLE
  std::string physical_cell;  // OSTREL_PHYSICAL_CELL

  // The values of this process's environment now.
  static JobEnvironment FromProcess();
};

// This job's HOKL of version 2 (`v2`) or 1. Fails with "not running under ostrellet" outside a
// cluster task, and with "failed to construct hokl" when the task handle names no user or job
// or (version 1) no physical cell is set.
base::Result<std::string> ComputeHokl(bool v2);
base::Result<std::string> HoklFor(const JobEnvironment& env, bool v2);

// The job name with its generated parts masked: each segment between '-', '_' and '.' loses its
// trailing lower-case hexadecimal run of 4 or more characters (at most 16) to '%', and a segment
// made only of such characters whose first digit is at position 0 or 1 becomes all '%'.
std::string CanonicalizeCollectionNameToLogicalName(std::string_view job);

// The hashes of a job: version 1 is the low 32 bits of the fingerprint of the version-1 HOKL;
// version 2 is the typed hash of the version-2 HOKL with the user as owner and type 1. A pure
// function of `env`.
base::Result<std::uint32_t> HoklHashV1For(const JobEnvironment& env);
base::Result<std::uint64_t> HoklHashV2For(const JobEnvironment& env);

// This process's hashes, computed on the first call from the environment then, and kept with
// their value or error for the life of the process; concurrent first callers wait.
base::Result<std::uint32_t> CurrentJobHoklHashed();
base::Result<std::uint64_t> CurrentJobHoklHashedV2();

// The typed setter hash of `hokl` set by `owner` (may be empty) as a `type` (an
// EncodedSetterType): bits 0-27 from the owner's fingerprint, 28-51 from the HOKL's, the type
// from bit 52; without an owner bits 0-51 from the HOKL's and the type with 0x80 (bit 59). Type 0
// takes the type of the HOKL's scheme (127 for an unknown one). None for an empty HOKL, a type 0
// HOKL without "://" or a type that has no hash.
std::optional<std::uint64_t> HashAttributeSetterTyped(std::string_view hokl, std::string_view owner,
                                                      std::int32_t type);

}  // namespace privacy::attributesetterutils
