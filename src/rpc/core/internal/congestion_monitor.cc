/*
 * Turns successive readings of cumulative TCP counters into a smoothed loss rate and a congestion
 * state. ReadCounters merges two files into one TransmitCounters, and CheckCongestion works on the
 * difference from the previous reading. The first good reading only sets the baseline, so the
 * state stays unknown until a second one. Checks share last_counters_ without a lock and must not
 * overlap.
 */
#include "rpc/core/internal/congestion_monitor.h"

#include <array>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/platform/file/file.h"

namespace rpc::internal {
namespace {

// Far above any kernel's counter file; a larger file is refused unread.
constexpr std::size_t kMaxCounterFileSize = 1 << 20;

using FoundNames = std::set<std::string, std::less<>>;

// Where the value of each counter name goes.
std::int64_t* CounterOf(TransmitCounters& c, std::string_view name) {
  if (name == "RetransSegs") return &c.retx;
  if (name == "TCPSynRetrans") return &c.syn_retx;
  // Two names feed one field, so their values add up: 3 in order and 2 out of order give 5.
  if (name == "TCPDSACKRecv" || name == "TCPDSACKOfoRecv") return &c.dsacks;
  if (name == "TCPOrigDataSent") return &c.sent;
  return nullptr;
}
// Counts names, not fields: five names fill four fields.
constexpr std::size_t kCounterNames = 5;

// Adds the counters of one file to `c`.
base::Error AddCountersOfFile(const std::string& path, TransmitCounters& c, FoundNames& found) {
  if (path.empty()) return base::Error("no counter file on this platform");
  const base::Result<std::string> text = cloud::platform::file::ReadFile(path, kMaxCounterFileSize);
  if (!text) return text.error();
  const std::vector<std::string_view> lines = base::Split(*text, '\n');
  // A last line without a partner is skipped.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::vector<std::string_view> names = base::Fields(lines[i]);
    const std::vector<std::string_view> values = base::Fields(lines[i + 1]);
    if (names.size() != values.size()) {
      if (values.size() == 1) return base::Error("no tuvrel data");
      return base::Error("Inconsistent metrics in " + path);
    }
    for (std::size_t j = 0; j < names.size(); ++j) {
      std::int64_t* counter = CounterOf(c, names[j]);
      // A line label such as "Tcp:" also lands here, so its non-numeric partner is never parsed.
      if (counter == nullptr) continue;
      const base::Result<std::int64_t> value = base::flag::ParseDecimal(values[j]);
      if (!value) return base::Errorf("failed to parse %s: %v", names[j], value.error());
      // Adds instead of assigning, because both files and both DSACK names feed the same struct;
      // the builtin reports overflow where a plain signed addition would be undefined.
      if (__builtin_add_overflow(*counter, *value, counter)) {
        return base::Errorf("failed to parse %s: the values add up past 64 bits", names[j]);
      }
      found.emplace(names[j]);
    }
  }
  return base::Error();
}

// The names as a C++ source would write the set: std::set<std::string>{"A", "B"}.
std::string SourceForm(const FoundNames& names) {
  std::string out = "std::set<std::string>{";
  for (const std::string& name : names) {
    if (out.back() != '{') out += ", ";
    out += base::Quote(name);
  }
  return out + "}";
}

}  // namespace

base::Result<TransmitCounters> ReadCounters(const std::string& snmp_path, const std::string& netstat_path) {
  TransmitCounters c;
  FoundNames found;
  for (const std::string* path : {&snmp_path, &netstat_path}) {
    if (base::Error err = AddCountersOfFile(*path, c, found)) return base::Fail(std::move(err));
  }
  // A missing name would leave a zero that looks like a real count. The sign test lets later
  // subtractions rely on non-negative values.
  if (found.size() < kCounterNames || c.sent < 0 || c.retx < 0 || c.syn_retx < 0 || c.dsacks < 0) {
    return base::Fail(
        base::Errorf("Missing metrics in (%s, %s), found: %s", snmp_path, netstat_path, SourceForm(found)));
  }
  return c;
}

HostCongestionMonitor::HostCongestionMonitor(Settings settings)
    : window_length_(static_cast<std::uint8_t>(settings.window_length)),
      snmp_path_(std::move(settings.snmp_path)),
      netstat_path_(std::move(settings.netstat_path)),
      threshold_(std::move(settings.threshold)) {
  CheckCongestion();
  // The thread starts after the first check has returned, so the two cannot overlap. As the last
  // member, task_ is destroyed before the fields its callback uses.
  task_ = std::make_unique<base::PeriodicThread>("rpc-congestion", std::move(settings.clock), settings.interval,
                                                 [this] { CheckCongestion(); });
}

void HostCongestionMonitor::CheckCongestion() {
  // A window of 256 was cut to 0 and counts as 1 here, which makes the rate equal to the latest
  // sample.
  const double w = window_length_ == 0 ? 1 : window_length_;
  const base::Result<TransmitCounters> now = ReadCounters(snmp_path_, netstat_path_);
  // The baseline and the rate survive a failed read, so the next good check covers the longer gap.
  if (!now) {
    state_ = CongestionState::kUnknown;
    return;
  }
  if (last_counters_) {
    const TransmitCounters& last = *last_counters_;
    // Both readings hold no negative counter, so no difference overflows.
    const std::int64_t sent = now->sent - last.sent, retx = now->retx - last.retx,
                       syn_retx = now->syn_retx - last.syn_retx, dsacks = now->dsacks - last.dsacks;
    if (sent < 0 || retx < 0 || syn_retx < 0 || dsacks < 0) {
      state_ = CongestionState::kUnknown;  // the counters were reset
    } else {
      // Retransmissions that the peer reported as needless, and those of connection openings,
      // are no loss.
      std::int64_t spurious = 0;
      double sample = 0;
      // When the needless resends exceed the total, or nothing was sent, the sample stays 0.
      if (!__builtin_add_overflow(dsacks, syn_retx, &spurious) && retx >= spurious) {
        const double lost = static_cast<double>(retx - spurious);
        if (lost + static_cast<double>(sent) > 0) sample = lost / (lost + static_cast<double>(sent));
      }
      // With w 10, rate 0, 950 sent, 60 resent and 10 spurious, lost is 50, the sample 50/1000 =
      // 0.05 and the new rate 0.005.
      const double rate = rate_ - rate_ / w + sample / w;
      rate_ = rate;
      state_ = rate >= threshold_() ? CongestionState::kCongested : CongestionState::kNotCongested;
    }
  }
  // Also runs after a reset, so the next check measures from the new, lower counters.
  last_counters_ = *now;
}

}  // namespace rpc::internal
