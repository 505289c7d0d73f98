// The kernel's own counter files, read beside iproute2's reading of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "rpc/core/internal/congestion_monitor.h"

namespace rpc::internal {
namespace {

// The four counters as `nstat -asz` (iproute2) reads them from the kernel.
TransmitCounters NstatCounters() {
  base::testutil::TempDir history("nstat");
  const base::testutil::ChildRun run =
      base::testutil::RunChild({"nstat", "-asz"}, {"NSTAT_HISTORY=" + history.Path("history")});
  EXPECT_EQ(run.exit_code, 0) << run.how << run.err;
  std::map<std::string, std::int64_t> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    std::int64_t value = 0;
    if (fields >> name >> value) values[name] = value;
  }
  for (const char* name : {"TcpExtTCPOrigDataSent", "TcpRetransSegs", "TcpExtTCPSynRetrans", "TcpExtTCPDSACKRecv",
                           "TcpExtTCPDSACKOfoRecv"}) {
    EXPECT_TRUE(values.contains(name)) << name << " missing from:\n" << run.out;
  }
  return {.sent = values["TcpExtTCPOrigDataSent"],
          .retx = values["TcpRetransSegs"],
          .syn_retx = values["TcpExtTCPSynRetrans"],
          .dsacks = values["TcpExtTCPDSACKRecv"] + values["TcpExtTCPDSACKOfoRecv"]};
}

// Sends `bytes` bytes over a fresh TCP connection on 127.0.0.1 and reads them at the other end.
void LoopbackTraffic(std::size_t bytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  std::thread reader([&] {
    std::vector<char> buf(65536);
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::read(server, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  });
  const std::string data(bytes, 'x');
  for (std::size_t sent = 0; sent < bytes;) {
    const ssize_t n = ::write(client, data.data() + sent, bytes - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  reader.join();
  for (int fd : {client, server, listener}) ::close(fd);
}

bool Between(const TransmitCounters& low, const TransmitCounters& c, const TransmitCounters& high) {
  return low.sent <= c.sent && c.sent <= high.sent && low.retx <= c.retx && c.retx <= high.retx &&
         low.syn_retx <= c.syn_retx && c.syn_retx <= high.syn_retx && low.dsacks <= c.dsacks &&
         c.dsacks <= high.dsacks;
}

std::string Text(const TransmitCounters& c) {
  return base::Sprintf("{sent %d, retx %d, syn_retx %d, dsacks %d}", c.sent, c.retx, c.syn_retx, c.dsacks);
}

// The host's own counters move while the test runs (other processes talk too), so each nstat
// reading must lie between a reading of ours before it and one after it.
TEST(ReadCountersTest, TheKernelsFilesReadAsNstatReadsThem) {
  const auto ours = [] {
    const base::Result<TransmitCounters> c = ReadCounters("/proc/net/snmp", "/proc/net/netstat");
    EXPECT_TRUE(c) << c.error().message();
    return c.value_or(TransmitCounters{});
  };
  const TransmitCounters before = ours();
  const TransmitCounters nstat = NstatCounters();
  const TransmitCounters after = ours();
  EXPECT_TRUE(Between(before, nstat, after)) << Text(before) << " " << Text(nstat) << " " << Text(after);

  LoopbackTraffic(1 << 20);
  const TransmitCounters nstat_after_traffic = NstatCounters();
  const TransmitCounters last = ours();
  EXPECT_TRUE(Between(after, nstat_after_traffic, last))
      << Text(after) << " " << Text(nstat_after_traffic) << " " << Text(last);
  EXPECT_GT(last.sent, after.sent);  // the megabyte went out in new data segments
}

}  // namespace
}  // namespace rpc::internal
