/*
 * Checks the reading of the two counter files and the monitor's arithmetic on them, without the
 * host's real counters. CounterFiles writes small files in the kernel's layout, and MonitorRun
 * sets a monitor over them on a fake clock. Each step rewrites the files, advances the clock by
 * one interval and waits for the check to finish, so the results don't depend on timing. Counters
 * are running totals, so what a check measures is the difference between two readings.
 */
#include "rpc/core/internal/congestion_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/testutil/temp_dir.h"
#include "cloud/platform/file/file.h"

namespace rpc::internal {
namespace {

using std::chrono::seconds;

// Counter files shaped as the kernel writes them, with the five counters at their places among
// others.
struct CounterFiles {
  // Keeps a reference, so the folder must outlive this object.
  explicit CounterFiles(const base::testutil::TempDir& dir) : dir(dir) {}

  // `c.dsacks` is the total of two kernel counters, and `ofo_dsacks` says how much of it goes to
  // the second. With 5485 and 15 the file holds 5470 and 15, which the reader must add up again.
  void Write(const TransmitCounters& c, std::int64_t ofo_dsacks = 0) const {
    dir.Write("snmp", base::Sprintf("Ip: Forwarding DefaultTTL InReceives\nIp: 1 64 1234\n"
                                    "Tcp: RtoAlgorithm MaxConn OutSegs RetransSegs InErrs\nTcp: 1 -1 99999 %d 0\n"
                                    "Udp: InDatagrams NoPorts\nUdp: 7 0\n",
                                    c.retx));
    dir.Write("netstat", base::Sprintf("TcpExt: SyncookiesSent TCPDSACKRecv TCPDSACKOfoRecv TCPSynRetrans TCPOrigDataSent\n"
                                       "TcpExt: 0 %d %d %d %d\nIpExt: InNoRoutes InOctets\nIpExt: 0 123456789\n",
                                       c.dsacks - ofo_dsacks, ofo_dsacks, c.syn_retx, c.sent));
  }
  std::string snmp() const { return dir.Path("snmp"); }
  std::string netstat() const { return dir.Path("netstat"); }

  const base::testutil::TempDir& dir;
};

TEST(ReadCountersTest, AddsTheFiveCountersOfBothFiles) {
  base::testutil::TempDir dir("counters");
  CounterFiles files(dir);
  files.Write({.sent = 10301372, .retx = 5824, .syn_retx = 3, .dsacks = 5485}, 15);
  const base::Result<TransmitCounters> c = ReadCounters(files.snmp(), files.netstat());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (TransmitCounters{.sent = 10301372, .retx = 5824, .syn_retx = 3, .dsacks = 5485}));
}

TEST(ReadCountersTest, RefusesBadFilesWithTheirReason) {
  base::testutil::TempDir dir("counters");
  const std::string good_snmp = "Tcp: RetransSegs\nTcp: 4\n";
  const std::string good_netstat = "TcpExt: TCPSynRetrans TCPDSACKRecv TCPDSACKOfoRecv TCPOrigDataSent\nTcpExt: 1 2 3 4\n";
  // The names stand in sorted order, as a std::set yields them, whatever their order in the files.
  const std::string found_four =
      "found: std::set<std::string>{\"RetransSegs\", \"TCPDSACKOfoRecv\", \"TCPDSACKRecv\", \"TCPSynRetrans\"}";
  // Each case spoils one thing and leaves the rest good, except the last, where both files are
  // empty. The two overflow cases differ: 9223372036854775808 is one past the largest signed
  // 64-bit value by itself, while 9223372036854775807 and 1 each parse and only their sum is too
  // large. A negative counter is reported as missing metrics although all five names were found.
  const struct {
    const char* name;
    std::string snmp, netstat;
    std::string want;  // the error's text after the fixture folder's path is replaced by "DIR"
  } cases[] = {
      {"a value line of one field", "Tcp: RetransSegs InErrs\n   Tcp:\t \n", good_netstat, "no tuvrel data"},
      {"a value line of no field", "Tcp: RetransSegs InErrs\n\n", good_netstat, "Inconsistent metrics in DIR/snmp"},
      {"more values than names", good_snmp, "TcpExt: TCPSynRetrans\nTcpExt: 1 2\n",
       "Inconsistent metrics in DIR/netstat"},
      {"a value that is no number", "Tcp: InErrs RetransSegs\nTcp: 0 12x\n", good_netstat,
       "failed to parse RetransSegs: strconv.ParseInt: parsing \"12x\": invalid syntax"},
      {"a value past 64 bits", "Tcp: RetransSegs\nTcp: 9223372036854775808\n", good_netstat,
       "failed to parse RetransSegs: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"a sum past 64 bits", good_snmp,
       "TcpExt: TCPSynRetrans TCPDSACKRecv TCPDSACKOfoRecv TCPOrigDataSent\n"
       "TcpExt: 1 9223372036854775807 1 4\n",
       "failed to parse TCPDSACKOfoRecv: the values add up past 64 bits"},
      {"no TCPOrigDataSent", good_snmp, "TcpExt: TCPSynRetrans TCPDSACKRecv TCPDSACKOfoRecv\nTcpExt: 1 2 3\n",
       "Missing metrics in (DIR/snmp, DIR/netstat), " + found_four},
      {"a last names line without a value line", good_snmp,
       "TcpExt: TCPSynRetrans TCPDSACKRecv TCPDSACKOfoRecv\nTcpExt: 1 2 3\nTcpExt: TCPOrigDataSent",
       "Missing metrics in (DIR/snmp, DIR/netstat), " + found_four},
      {"a last names line before an empty value line", good_snmp,
       "TcpExt: TCPSynRetrans TCPDSACKRecv TCPDSACKOfoRecv\nTcpExt: 1 2 3\nTcpExt: TCPOrigDataSent\n",
       "Inconsistent metrics in DIR/netstat"},
      {"a negative counter", "Tcp: RetransSegs\nTcp: -4\n", good_netstat,
       "Missing metrics in (DIR/snmp, DIR/netstat), found: std::set<std::string>{\"RetransSegs\", "
       "\"TCPDSACKOfoRecv\", \"TCPDSACKRecv\", \"TCPOrigDataSent\", \"TCPSynRetrans\"}"},
      {"empty files", "", "", "Missing metrics in (DIR/snmp, DIR/netstat), found: std::set<std::string>{}"},
  };
  for (const auto& c : cases) {
    const std::string snmp = dir.Write("snmp", c.snmp), netstat = dir.Write("netstat", c.netstat);
    const base::Result<TransmitCounters> got = ReadCounters(snmp, netstat);
    std::string text = got ? "no error" : got.error().message();
    // The folder's path differs between runs, and a message can name it twice, so every occurrence
    // is replaced.
    for (std::size_t at; (at = text.find(dir.path().string())) != std::string::npos;) {
      text.replace(at, dir.path().string().size(), "DIR");
    }
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(ReadCountersTest, AMissingFileGivesTheReadError) {
  base::testutil::TempDir dir("counters");
  // Only snmp is absent, so the error must come from opening that file.
  const std::string netstat = dir.Write("netstat", "TcpExt: TCPOrigDataSent\nTcpExt: 1\n");
  const base::Result<TransmitCounters> got = ReadCounters(dir.Path("snmp"), netstat);
  ASSERT_FALSE(got);
  EXPECT_TRUE(cloud::platform::file::IsNotExist(got.error())) << got.error().message();
  EXPECT_EQ(got.error().message(), "open " + dir.Path("snmp") + ": No such file or directory");
}

// A monitor over fixture files on a fake clock, checked once per minute.
struct MonitorRun {
  MonitorRun(std::uint64_t window, double threshold, const TransmitCounters& first) : files(dir) {
    // The monitor takes its first reading when it is made, so the files must be there before it.
    files.Write(first);
    HostCongestionMonitor::Settings s;
    s.window_length = window;
    s.snmp_path = files.snmp();
    s.netstat_path = files.netstat();
    s.threshold = [threshold] { return threshold; };
    s.clock = clock;
    s.interval = seconds(60);
    monitor = std::make_unique<HostCongestionMonitor>(std::move(s));
  }
  // Lets the next check read `c`.
  void CheckWith(const TransmitCounters& c) {
    files.Write(c);
    Tick();
  }
  // Waits until the monitor has done as many checks as there were ticks; without that, a test
  // could look at the state before the check had run. The reading at creation isn't counted.
  void Tick() {
    clock->Advance(seconds(60));
    monitor->AwaitChecks(++checks);
  }

  // Members are built in this order and destroyed in reverse: `files` refers to `dir`, and the
  // monitor goes before the folder it reads from.
  base::testutil::TempDir dir{"congestion"};
  CounterFiles files;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::unique_ptr<HostCongestionMonitor> monitor;
  std::uint64_t checks = 0;
};

TEST(HostCongestionMonitorTest, SmoothedRateDecidesTheState) {
  const TransmitCounters start{.sent = 5000, .retx = 100, .syn_retx = 10, .dsacks = 20};
  // Offsets count from `start`, not from the previous reading, so two equal retx offsets in a row
  // mean no new retransmission.
  const auto plus = [&](std::int64_t sent, std::int64_t retx, std::int64_t syn_retx, std::int64_t dsacks) {
    return TransmitCounters{start.sent + sent, start.retx + retx, start.syn_retx + syn_retx, start.dsacks + dsacks};
  };
  // A check takes lost = retx - syn_retx - dsacks, not below 0, over sent + lost: 40 - 5 - 5 = 30
  // lost of 1000 + 30. The result enters the smoothed rate with weight 1/window, so a window of 10
  // gives about 0.0029, below 0.025, and a window of 1 about 0.029, above it. With window 2, a
  // loss of 1 of 1 gives 0.5, and clean checks then halve it to 0.25 and 0.125. A rate equal to
  // the threshold counts as congested, as the case at threshold 0 shows.
  const struct {
    const char* name;
    std::uint64_t window;
    double threshold;
    std::vector<TransmitCounters> readings;  // after the one at creation
    double rate;
    CongestionState state;
  } cases[] = {
      {"30 lost of 1,030", 10, 0.025, {plus(1000, 40, 5, 5)}, 30.0 / 1030 / 10, CongestionState::kNotCongested},
      {"window 256 is cut to 0, used as 1", 256, 0.025, {plus(1000, 40, 5, 5)}, 30.0 / 1030,
       CongestionState::kCongested},
      {"window 0 is used as 1", 0, 0.025, {plus(1000, 40, 5, 5)}, 30.0 / 1030, CongestionState::kCongested},
      {"fewer retransmissions than spurious ones", 1, 0.025, {plus(1000, 9, 5, 5)}, 0,
       CongestionState::kNotCongested},
      {"the rate decays", 2, 0.2, {plus(0, 1, 0, 0), plus(100, 1, 0, 0)}, 0.25, CongestionState::kCongested},
      {"and falls below the threshold", 2, 0.2, {plus(0, 1, 0, 0), plus(100, 1, 0, 0), plus(200, 1, 0, 0)}, 0.125,
       CongestionState::kNotCongested},
      {"no traffic at threshold 0", 10, 0, {start}, 0, CongestionState::kCongested},
      {"counters going backwards", 1, 0.025, {plus(-1, 0, 0, 0)}, 0, CongestionState::kUnknown},
      {"and a good reading after them", 1, 0.025, {plus(-1, 0, 0, 0), plus(98, 1, 0, 0)}, 0.01,
       CongestionState::kNotCongested},
  };
  for (const auto& c : cases) {
    // A new monitor for each case, since the smoothed rate carries over from check to check.
    MonitorRun run(c.window, c.threshold, start);
    EXPECT_EQ(run.monitor->State(), CongestionState::kUnknown) << c.name;  // the first reading decides nothing
    for (const TransmitCounters& reading : c.readings) run.CheckWith(reading);
    // After counters that went backwards, the next check starts from that lower reading: from -1
    // to 98 is 99 sent and 1 lost, exactly 0.01, where `start` would have given 1/99.
    EXPECT_NEAR(run.monitor->rate(), c.rate, 1e-12) << c.name;
    EXPECT_EQ(run.monitor->State(), c.state) << c.name;
  }
}

TEST(HostCongestionMonitorTest, AFailedReadingLeavesTheStateUnknownUntilAGoodOne) {
  MonitorRun run(1, 0.025, {.sent = 100, .retx = 0, .syn_retx = 0, .dsacks = 0});
  run.CheckWith({.sent = 200, .retx = 0, .syn_retx = 0, .dsacks = 0});
  EXPECT_EQ(run.monitor->State(), CongestionState::kNotCongested);
  // With one of the two files gone the whole reading fails, though snmp can still be read.
  std::filesystem::remove(run.files.netstat());
  run.Tick();
  EXPECT_EQ(run.monitor->State(), CongestionState::kUnknown);
  // Measured against the last good reading.
  run.CheckWith({.sent = 290, .retx = 10, .syn_retx = 0, .dsacks = 0});
  EXPECT_EQ(run.monitor->State(), CongestionState::kCongested);
  // From 200 to 290 is 90 sent, with 10 lost: 10/100. Measured from the first reading it would
  // have been 10/200.
  EXPECT_NEAR(run.monitor->rate(), 0.1, 1e-12);
}

TEST(HostCongestionMonitorTest, WithoutCounterFilesTheStateStaysUnknown) {
  base::testutil::TempDir dir("nofiles");
  auto clock = std::make_shared<base::FakeClock>();
  // At threshold 0 even a rate of 0 would count as congested, so a state that stays unknown shows
  // that nothing was measured.
  HostCongestionMonitor monitor({.snmp_path = dir.Path("snmp"),
                                 .netstat_path = dir.Path("netstat"),
                                 .threshold = [] { return 0.0; },
                                 .clock = clock});
  for (std::uint64_t n = 1; n <= 3; ++n) {
    clock->Advance(seconds(60));
    monitor.AwaitChecks(n);
    EXPECT_EQ(monitor.State(), CongestionState::kUnknown);
  }
}

}  // namespace
}  // namespace rpc::internal
