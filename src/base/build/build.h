// build: facts about how this executable was built, stamped in by CMake, and the executable's
// linker build identifier.
//
// The stamps are settled once (white space trimmed, defaults for empty ones) on first use and
// read-only afterwards; identity stamps (builder, host, client, depot path) stay "redacted"
// unless a release build sets them. Every function is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"

namespace base::build {

struct Stamps {
  std::string built_at, build_tool, build_dir, build_host, build_label, build_client, timestamp, changelist,
      build_client_status, depot_path, build_target, toolchain_label, build_id, pgo_profile, proto_overrides,
      build_mode, second_toolchain_label, experiments, volq_snapshot, volq_detail_a, volq_detail_b,
      volq_detail_c, source_snapshot_path, build_stamped, baseline_changelist;
};

// The settled stamps of this executable.
const Stamps& Settled();
// Trims every stamp and gives empty ones their defaults.
Stamps Settle(Stamps raw);

// The build time (Timestamp seconds since 1970 UTC; 0 when unreadable).
TimePoint Time(const Stamps& s = Settled());
// The build time in America/Los_Angeles from the platform's zone database (the local zone
// without one), as "Jan  2 2006 15:04:05 -0800".
std::string TimePST(const Stamps& s = Settled());
// Changelist and baseline changelist as numbers (0 when unreadable or empty).
std::int64_t CL(const Stamps& s = Settled());
std::int64_t BaselineCL(const Stamps& s = Settled());
// "modified" for "0", "mint" for "1", "unknown" otherwise.
std::string ClientStatus(const Stamps& s = Settled());
// The facts of the VolQ source client that the build ran in.
struct SourceClient {
  std::string detail_a, detail_b, detail_c, snapshot;
};
// Fails with "no VOLQ information available" when VolqSnapshot is "unknown" (a build outside
// a VolQ client).
Result<SourceClient> VOLQ(const Stamps& s = Settled());
// "changelist N [with baseline M ]in a <status> client based on <depot path>[ in VolQ ...]".
std::string ClientInfo(const Stamps& s = Settled());
// The multi-line build summary, each line beginning with `prefix`.
std::string Summary(std::string_view prefix, const Stamps& s = Settled());

// The GNU build identifier note of the running executable (the file of os::ExecutablePath); no
// bytes and no error without one. A Windows executable is no ELF file: there it is always the
// ELF reader's error.
Result<Bytes> LinkerBuildID();
// The same for any ELF file.
Result<Bytes> LinkerBuildIDOf(const std::string& path);
// Scans the notes of section `index` for the GNU build id; `big_endian` is the file's order.
Result<Bytes> BuildIDFromNotes(ByteView notes, int index, bool big_endian);

// Formats `t` with the zone that `tzif` (the contents of a zoneinfo file) gives for it, as
// TimePST does; nullopt-like failure when the data cannot be read.
Result<std::string> FormatInZone(TimePoint t, ByteView tzif);
// Formats `t` in a zone `utc_offset` seconds east of UTC, as TimePST does.
std::string FormatWithOffset(TimePoint t, std::int64_t utc_offset);

// The operating system and the processor architecture the executable was built for, in the
// summary's words: "linux" or "windows", and "amd64".
std::string_view TargetOS();
std::string_view TargetArch();
// The compiler, its version and the target, as the summary's and the log files' headers name
// them: "gcc 12.2.0 for linux/amd64".
std::string BuiltWith();

}  // namespace base::build
