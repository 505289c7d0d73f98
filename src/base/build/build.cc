/*
 * Turns the raw build stamps into the values and sentences that describe this executable. Settle
 * runs first and gives blank stamps their defaults; the other functions rely on those, for
 * instance on "unknown" as the mark of an absent snapshot. The numeric readers share Number, and
 * Summary joins the results of TimePST, BuiltWith and ClientInfo into lines.
 */
#include "base/build/build.h"

#include <optional>
#include <vector>

#include "base/build/internal/zone_database.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/os/time.h"
#include "base/strings.h"

namespace base::build {
namespace {

// Trims before the test for empty, so a stamp of blanks alone gets the default too.
void SettleOne(std::string& stamp, std::string_view def) {
  stamp = std::string(TrimSpace(stamp));
  if (stamp.empty()) stamp = std::string(def);
}

// Text that does not parse gives 0, which a caller cannot tell from a real "0".
std::int64_t Number(const std::string& text) {
  auto n = flag::ParseDecimal(text);
  return n ? *n : 0;
}

}  // namespace

Stamps Settle(Stamps s) {
  SettleOne(s.built_at, "redacted@redacted:.");
  SettleOne(s.build_tool, "unknown");
  SettleOne(s.build_dir, ".");
  SettleOne(s.build_host, "redacted");
  // The default stays empty because Summary leaves out the label line for an empty label.
  SettleOne(s.build_label, "");
  SettleOne(s.build_client, "redacted");
  SettleOne(s.timestamp, "0");
  SettleOne(s.changelist, "");
  SettleOne(s.build_client_status, "unknown");
  SettleOne(s.depot_path, "redacted");
  SettleOne(s.build_target, "unknown");
  SettleOne(s.toolchain_label, "unknown");
  SettleOne(s.build_id, "unknown");
  SettleOne(s.pgo_profile, "unknown");
  SettleOne(s.proto_overrides, "unknown");
  SettleOne(s.build_mode, "unknown");
  SettleOne(s.second_toolchain_label, "unknown");
  SettleOne(s.experiments, "unknown");
  SettleOne(s.volq_snapshot, "unknown");
  SettleOne(s.volq_detail_a, "unknown");
  SettleOne(s.volq_detail_b, "unknown");
  SettleOne(s.volq_detail_c, "unknown");
  SettleOne(s.source_snapshot_path, "unknown");
  SettleOne(s.build_stamped, "0");
  SettleOne(s.baseline_changelist, "");
  return s;
}

TimePoint Time(const Stamps& s) { return TimePoint(std::chrono::seconds(Number(s.timestamp))); }

std::string TimePST(const Stamps& s) {
  const TimePoint t = Time(s);
  // The zone database comes first. If it fails, the machine's own offset at that time is used, and
  // if that is unknown too, offset 0, so the text then ends in "+0000".
  if (Result<std::string> text = internal::FormatInLosAngeles(t)) return *text;
  const std::optional<os::LocalCivilTime> local = os::LocalTime(std::chrono::system_clock::to_time_t(t));
  return FormatWithOffset(t, local ? local->utc_offset : 0);
}

std::int64_t CL(const Stamps& s) { return Number(s.changelist); }
std::int64_t BaselineCL(const Stamps& s) { return Number(s.baseline_changelist); }

std::string ClientStatus(const Stamps& s) {
  if (s.build_client_status == "0") return "modified";
  if (s.build_client_status == "1") return "mint";
  return "unknown";
}

Result<SourceClient> VOLQ(const Stamps& s) {
  // "unknown" is the default that Settle puts in, so unsettled stamps with an empty snapshot would
  // pass this test.
  if (s.volq_snapshot == "unknown") return Fail(Error("no VOLQ information available"));
  return SourceClient{s.volq_detail_a, s.volq_detail_b, s.volq_detail_c, s.volq_snapshot};
}

std::string ClientInfo(const Stamps& s) {
  std::string client;
  // A failed VOLQ is no error here: client stays empty and the sentence ends after the depot path.
  if (auto volq = VOLQ(s)) client = Sprintf(" in VolQ workspace %s at snapshot %s", s.build_client, volq->snapshot);
  std::string baseline;
  // The numbers are compared, not the texts: a changelist "x" and an empty baseline both read as
  // 0, so no baseline is mentioned. The trailing blank belongs to this part, so that leaving it
  // out leaves no double blank.
  if (CL(s) != BaselineCL(s)) baseline = Sprintf("with baseline %d ", BaselineCL(s));
  return Sprintf("changelist %d %sin a %s client based on %s%s", CL(s), baseline, ClientStatus(s), s.depot_path,
                 client);
}

std::string BuiltWith() { return Sprintf("%s %s for %s/%s", "gcc", __VERSION__, TargetOS(), TargetArch()); }

std::string Summary(std::string_view prefix, const Stamps& s) {
  // The number in parentheses comes from the same stamp as the date before it, so an unreadable
  // stamp shows as 0 beside the date of time zero.
  const std::int64_t secs = Number(s.timestamp);
  std::string out;
  out += Sprintf("%vBuilt on %s (%d)\n", prefix, TimePST(s), secs);
  out += Sprintf("%v at %s\n", prefix, s.built_at);
  out += Sprintf("%v as %s\n", prefix, s.build_target);
  out += Sprintf("%v with %s\n", prefix, BuiltWith());
  out += Sprintf("%v from %s\n", prefix, ClientInfo(s));
  if (!s.build_label.empty()) out += Sprintf("%vBuild label: %s\n", prefix, s.build_label);
  out += Sprintf("%vBuild tool: %s\n", prefix, s.build_tool);
  out += Sprintf("%vBuild target: %s\n", prefix, s.build_target);
  out += Sprintf("%vBuild id: %s\n", prefix, s.build_id);
  out += Sprintf("%vBuilt with toolchain experiments: %s\n", prefix, s.experiments);
  out += Sprintf("%vBuilt with PGO profile: %s\n", prefix, s.pgo_profile);
  out += Sprintf("%vBuilt with protocol-buffer field overrides: %s\n", prefix, s.proto_overrides);
  return out;
}

}  // namespace base::build
