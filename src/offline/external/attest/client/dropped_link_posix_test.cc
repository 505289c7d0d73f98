// A link to the appliance that drops without FIN or RST ends the tool's pending call, and the
// call after it (the report), before the flow's deadline: while the appliance holds a call, the
// channel's HTTP/2 ping finds the loss (about 330 s); between calls, the next request stays
// unacknowledged and the TCP user time-out that gRPC sets on its socket does (about 20 s). The
// relay drops packets with a Linux socket filter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "base/grpcstatus/grpcstatus.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "offline/external/attest/client/run.h"
#include "offline/external/attest/client/tool_channel_for_test.h"

namespace offline::external::attest::client {
namespace {

using namespace std::chrono_literals;

// A TCP relay on loopback to `upstream`, for one connection. Vanish() makes it stop
// relaying and drop, unanswered, every packet that the client sends from then on, on the
// connection and to the listening port, as a peer does that lost its power or its link: no
// FIN, no RST, no acknowledgement, no answer to a new connection.
class VanishingRelay {
 public:
  VanishingRelay(const std::string& upstream_ip, int upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(ip_, 0);
    socklen_t len = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len) != 0 || ::pipe(wake_) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    relay_ = std::thread([this, upstream = Loopback(upstream_ip, upstream_port)] { Relay(upstream); });
  }
  ~VanishingRelay() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (relay_.joinable()) relay_.join();
    for (int fd : {listener_, client_, upstream_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool started() const { return port_ != 0; }
  std::string target() const { return ip_ + ":" + std::to_string(port_); }

  // Stops relaying and drops the client's packets once the client has acknowledged all that
  // the relay sent it (else the relay's kernel would keep retransmitting to it). Returns when
  // the relay is gone.
  void Vanish() {
    vanish_ = true;
    (void)!::write(wake_[1], "x", 1);
    std::unique_lock lock(mu_);
    gone_changed_.wait(lock, [&] { return gone_; });
  }

 private:
  static sockaddr_in Loopback(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
  }

  void Relay(sockaddr_in upstream) {
    pollfd accept_wait[] = {{.fd = listener_, .events = POLLIN, .revents = 0}, {.fd = wake_[0], .events = POLLIN, .revents = 0}};
    if (::poll(accept_wait, 2, -1) <= 0 || stop_ || vanish_) return Disappear();
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_ < 0 || ::connect(upstream_, reinterpret_cast<sockaddr*>(&upstream), sizeof upstream) != 0) {
      return Disappear();
    }
    char buffer[16384];
    while (!stop_ && !vanish_) {
      pollfd ready[] = {{.fd = client_, .events = POLLIN, .revents = 0},
                        {.fd = upstream_, .events = POLLIN, .revents = 0},
                        {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      if (::poll(ready, 3, -1) < 0) break;
      for (int side = 0; side < 2; ++side) {
        if (ready[side].revents == 0 || vanish_) continue;
        const ssize_t n = ::read(ready[side].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(ready[1 - side].fd, buffer, static_cast<std::size_t>(n)) != n) return Disappear();
      }
    }
    Disappear();
  }

  // Waits (at most a few seconds) until the client has acknowledged everything, then drops all
  // that it sends.
  void Disappear() {
    if (client_ >= 0) {
      for (int tries = 0; tries < 500 && Unacknowledged() > 0; ++tries) std::this_thread::sleep_for(10ms);
    }
    sock_filter drop_all[] = {{.code = BPF_RET | BPF_K, .jt = 0, .jf = 0, .k = 0}};
    const sock_fprog program{.len = 1, .filter = drop_all};
    for (int fd : {client_, listener_}) {
      if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    }
    std::lock_guard lock(mu_);
    gone_ = true;
    gone_changed_.notify_all();
  }

  std::uint32_t Unacknowledged() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(client_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_unacked;
  }

  const std::string ip_ = RandomLoopbackAddress();
  int port_ = 0;
  int listener_ = -1, client_ = -1, upstream_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false}, vanish_{false};
  std::thread relay_;
  std::mutex mu_;
  std::condition_variable gone_changed_;
  bool gone_ = false;  // guarded by mu_
};

struct DroppedLinkCase {
  const char* name;
  // The appliance answers a first call at once and goes before the second is sent, whose
  // request then stays unacknowledged; else it goes while it holds the first call.
  bool goes_between_calls;
};

void PrintTo(const DroppedLinkCase& c, std::ostream* out) { *out << c.name; }

class DroppedLinkTest : public ::testing::TestWithParam<DroppedLinkCase> {};

// The flow's deadline less a margin that the run's last steps may take.
constexpr base::Duration kBeforeTheFlowsDeadline = RunSettings{}.flow_timeout - 60s;

// The pending call fails with UNAVAILABLE, and so does the call after it on the same channel,
// whose reconnect finds nobody, both well before the flow's deadline would end them.
TEST_P(DroppedLinkTest, EndsTheRunBeforeTheFlowsDeadline) {
  const DroppedLinkCase& c = GetParam();
  HoldingServer server(c.goes_between_calls ? 0s : RunSettings{}.flow_timeout);
  ASSERT_TRUE(server.started());
  VanishingRelay relay(server.ip(), server.port());
  ASSERT_TRUE(relay.started());
  ToolChannel tool(relay.target());
  ASSERT_FALSE(tool.dial_error) << tool.dial_error.message();
  std::thread vanish_while_held;
  if (c.goes_between_calls) {
    base::Error first = tool.Call(RunSettings{}.flow_timeout);
    ASSERT_FALSE(first) << first.message();
    relay.Vanish();
  } else {
    vanish_while_held = std::thread([&] {
      server.AwaitCall();
      relay.Vanish();
    });
  }
  auto [run, cancel] = base::WithTimeout(base::Background(), kBeforeTheFlowsDeadline);
  base::Error pending = tool.Call(run);
  if (vanish_while_held.joinable()) vanish_while_held.join();
  base::Error report = tool.Call(run);
  cancel();
  EXPECT_EQ(base::grpcstatus::StatusCode(pending), grpc::StatusCode::UNAVAILABLE) << pending.message();
  EXPECT_EQ(base::grpcstatus::StatusCode(report), grpc::StatusCode::UNAVAILABLE) << report.message();
}

INSTANTIATE_TEST_SUITE_P(Moments, DroppedLinkTest,
                         ::testing::Values(DroppedLinkCase{"WhileHoldingACall", false},
                                           DroppedLinkCase{"BetweenCalls", true}),
                         [](const ::testing::TestParamInfo<DroppedLinkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace offline::external::attest::client
