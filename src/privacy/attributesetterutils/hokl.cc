/*
 * Builds the HOKL string of the running job from its task handle and cell, and hashes it. Version
 * 1 names the physical cell and gives 32 bits; version 2 uses the masked job name with "*" for the
 * cell and gives a typed 64-bit hash. The "For" functions work from the environment passed in,
 * while the others read that of the process.
 */
#include "base/env.h"
#include "base/fingerprint2011/fingerprint2011.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "privacy/attributesetterutils/attributesetterutils.h"
#include "privacy/attributesetterutils/setter_type.h"

namespace privacy::attributesetterutils {
namespace {

constexpr std::string_view kJobScheme = "ostreljob://";

}  // namespace

JobEnvironment JobEnvironment::FromProcess() {
  return {base::Getenv("OSTREL_TASK_HANDLE"), base::Getenv("OSTREL_PHYSICAL_CELL")};
}

base::Result<std::string> HoklFor(const JobEnvironment& env, bool v2) {
  if (env.task_handle.empty()) return base::Fail(base::Error("not running under ostrellet"));
  const auto handle = host::ostrelletlib::ParseTaskHandle(env.task_handle);
  if (handle && !handle->user.empty() && !handle->job.empty()) {
    const std::string prefix = std::string(kJobScheme) + handle->user + ":";
    if (v2) return prefix + CanonicalizeCollectionNameToLogicalName(handle->job) + ":*";
    // Version 1 needs the cell, so an empty one falls through to the error below; version 2 never
    // looks at it.
    if (!env.physical_cell.empty()) return prefix + handle->job + ":" + env.physical_cell;
  }
  return base::Fail(base::Error("failed to construct hokl"));
}

base::Result<std::string> ComputeHokl(bool v2) { return HoklFor(JobEnvironment::FromProcess(), v2); }

base::Result<std::uint32_t> HoklHashV1For(const JobEnvironment& env) {
  const auto hokl = HoklFor(env, false);
  if (!hokl) return base::Fail(hokl.error());
  // Keeps the low 32 bits of the fingerprint.
  return static_cast<std::uint32_t>(base::fingerprint2011::Hash(base::AsBytes(*hokl)));
}

base::Result<std::uint64_t> HoklHashV2For(const JobEnvironment& env) {
  const auto hokl = HoklFor(env, true);
  if (!hokl) return base::Fail(hokl.error());
  // A version-2 HOKL exists only for a handle that names a user, and type 1 with an owner
  // always gives a hash.
  return *HashAttributeSetterTyped(*hokl, host::ostrelletlib::ParseTaskHandle(env.task_handle)->user,
                                   ENCODED_SETTER_TYPE_OSTRELJOB);
}

base::Result<std::uint32_t> CurrentJobHoklHashed() {
  // Computed once, on the first call, and kept for the life of the process. A failure is kept as
  // well, so later changes to the environment have no effect.
  static const base::Result<std::uint32_t> hash = HoklHashV1For(JobEnvironment::FromProcess());
  return hash;
}

base::Result<std::uint64_t> CurrentJobHoklHashedV2() {
  static const base::Result<std::uint64_t> hash = HoklHashV2For(JobEnvironment::FromProcess());
  return hash;
}

}  // namespace privacy::attributesetterutils
