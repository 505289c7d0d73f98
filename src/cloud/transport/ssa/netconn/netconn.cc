#include "cloud/transport/ssa/netconn/netconn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/eof.h"
#include "base/format.h"

namespace cloud::transport::ssa::netconn {
namespace {

std::string FormatAddress(const sockaddr_storage& ss, socklen_t len) {
  char host[INET6_ADDRSTRLEN] = {};
  switch (ss.ss_family) {
    case AF_INET: {
      const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
      ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
      return base::Sprintf("%s:%d", host, ntohs(in.sin_port));
    }
    case AF_INET6: {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
      ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
      return base::Sprintf("[%s]:%d", host, ntohs(in6.sin6_port));
    }
    case AF_UNIX: {
      const auto& un = reinterpret_cast<const sockaddr_un&>(ss);
      std::size_t n = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
      if (n == 0) return "";
      if (un.sun_path[0] == '\0') return "@" + std::string(un.sun_path + 1, n - 1);
      return std::string(un.sun_path, ::strnlen(un.sun_path, n));
    }
    default:
      return "";
  }
}

class SocketConn final : public Conn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  ~SocketConn() override { ::close(fd_); }

  IoResult Read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return {0, closed_.load() ? base::Error(kErrClosed) : base::Error()};
    // A read that got fewer bytes than it asked for emptied the socket: this one waits for more
    // before it asks, instead of first asking for nothing. Its wait's failure (a deadline already
    // passed) is left to the read below, which may still find bytes.
    if (std::exchange(drained_, false) && !closed_.load()) std::ignore = Await(POLLIN, Deadline(read_deadline_));
    for (;;) {
      if (closed_.load()) return {0, kErrClosed};
      ssize_t r = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (r > 0) {
        drained_ = static_cast<std::size_t>(r) < buf.size();
        return {static_cast<std::size_t>(r), base::Error()};
      }
      if (r == 0) return {0, closed_.load() ? base::Error(kErrClosed) : base::Error(base::kErrEOF)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, base::MakeSystemError(errno)};
      if (base::Error err = Await(POLLIN, Deadline(read_deadline_))) return {0, err};
    }
  }

  IoResult Write(base::ByteView data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      if (closed_.load()) return {done, kErrClosed};
      ssize_t r = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r >= 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {done, base::MakeSystemError(errno)};
      if (base::Error err = Await(POLLOUT, Deadline(write_deadline_))) return {done, err};
    }
    return {done, closed_.load() ? base::Error(kErrClosed) : base::Error()};
  }

  std::size_t TryWrite(base::ByteView data) override {
    std::size_t done = 0;
    while (done < data.size() && !closed_.load()) {
      ssize_t r = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) {
        done += static_cast<std::size_t>(r);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    return done;
  }

  base::Error Close() override {
    if (closed_.exchange(true)) return kErrClosed;
    // Wakes the calls waiting in poll; the descriptor itself goes with the object, so no
    // waiting call can find it reused.
    ::shutdown(fd_, SHUT_RDWR);
    return base::Error();
  }

  std::string LocalAddr() const override { return Address(::getsockname); }
  std::string RemoteAddr() const override { return Address(::getpeername); }
  int Fd() const override { return fd_; }

  base::Error SetDeadline(std::optional<base::TimePoint> t) override {
    std::lock_guard lock(mu_);
    read_deadline_ = write_deadline_ = t;
    return closed_.load() ? base::Error(kErrClosed) : base::Error();
  }
  base::Error SetReadDeadline(std::optional<base::TimePoint> t) override {
    std::lock_guard lock(mu_);
    read_deadline_ = t;
    return closed_.load() ? base::Error(kErrClosed) : base::Error();
  }
  base::Error SetWriteDeadline(std::optional<base::TimePoint> t) override {
    std::lock_guard lock(mu_);
    write_deadline_ = t;
    return closed_.load() ? base::Error(kErrClosed) : base::Error();
  }

 private:
  std::optional<base::TimePoint> Deadline(const std::optional<base::TimePoint>& which) const {
    std::lock_guard lock(mu_);
    return which;
  }

  // Waits until the socket is ready for `events`, or fails once `deadline` has passed.
  base::Error Await(short events, std::optional<base::TimePoint> deadline) const {
    for (;;) {
      int timeout_ms = -1;
      if (deadline) {
        auto left = *deadline - std::chrono::system_clock::now();
        if (left <= base::Duration::zero()) return kErrTimeout;
        timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, timeout_ms);
      if (r > 0) return base::Error();  // ready, hung up or failed: the next call says which
      if (r < 0 && errno != EINTR) return base::MakeSystemError(errno);
    }
  }

  std::string Address(int (*get)(int, sockaddr*, socklen_t*)) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (get(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return FormatAddress(ss, len);
  }

  const int fd_;
  std::atomic<bool> closed_{false};
  bool drained_ = false;  // the reader's: its last read emptied the socket
  mutable std::mutex mu_;  // guards the deadlines
  std::optional<base::TimePoint> read_deadline_, write_deadline_;
};

}  // namespace

std::unique_ptr<Conn> NewSocketConn(int fd) { return std::make_unique<SocketConn>(fd); }

}  // namespace cloud::transport::ssa::netconn
