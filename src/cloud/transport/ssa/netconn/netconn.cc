#include "cloud/transport/ssa/netconn/netconn.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/eof.h"
#include "base/os/socket.h"

namespace cloud::transport::ssa::netconn {
namespace {

namespace os = base::os;

class SocketConn final : public Conn {
 public:
  // Every read and write asks not to wait; on Windows that needs the socket made ready for it.
  explicit SocketConn(os::SocketHandle fd) : fd_(fd) { (void)os::EnableDontWait(fd_); }
  ~SocketConn() override { (void)os::CloseSocket(fd_); }

  IoResult Read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return {0, closed_.load() ? base::Error(kErrClosed) : base::Error()};
    // A read that got fewer bytes than it asked for emptied the socket: this one waits for more
    // before it asks, instead of first asking for nothing. Its wait's failure (a deadline already
    // passed) is left to the read below, which may still find bytes.
    if (std::exchange(drained_, false) && !closed_.load()) std::ignore = Await(os::kPollIn, Deadline(read_deadline_));
    for (;;) {
      if (closed_.load()) return {0, kErrClosed};
      const os::SocketResult<std::size_t> r = os::Recv(fd_, buf, os::kDontWait);
      if (r && *r > 0) {
        drained_ = *r < buf.size();
        return {*r, base::Error()};
      }
      if (r) return {0, closed_.load() ? base::Error(kErrClosed) : base::Error(base::kErrEOF)};
      if (r.error().Is(os::SocketErrc::kInterrupted)) continue;
      if (!r.error().Is(os::SocketErrc::kWouldBlock)) return {0, r.error().ToError()};
      if (base::Error err = Await(os::kPollIn, Deadline(read_deadline_))) return {0, err};
    }
  }

  IoResult Write(base::ByteView data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      if (closed_.load()) return {done, kErrClosed};
      const os::SocketResult<std::size_t> r = os::Send(fd_, data.subspan(done), os::kDontWait);
      if (r) {
        done += *r;
        continue;
      }
      if (r.error().Is(os::SocketErrc::kInterrupted)) continue;
      if (!r.error().Is(os::SocketErrc::kWouldBlock)) return {done, r.error().ToError()};
      if (base::Error err = Await(os::kPollOut, Deadline(write_deadline_))) return {done, err};
    }
    return {done, closed_.load() ? base::Error(kErrClosed) : base::Error()};
  }

  std::size_t TryWrite(base::ByteView data) override {
    std::size_t done = 0;
    while (done < data.size() && !closed_.load()) {
      const os::SocketResult<std::size_t> r = os::Send(fd_, data.subspan(done), os::kDontWait);
      if (r && *r > 0) {
        done += *r;
      } else if (!r && r.error().Is(os::SocketErrc::kInterrupted)) {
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
    (void)os::Shutdown(fd_, os::ShutdownHow::kBoth);
    return base::Error();
  }

  std::string LocalAddr() const override { return AddressText(os::LocalAddress(fd_)); }
  std::string RemoteAddr() const override { return AddressText(os::PeerAddress(fd_)); }
  os::SocketHandle Fd() const override { return fd_; }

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
  base::Error Await(std::uint16_t events, std::optional<base::TimePoint> deadline) const {
    for (;;) {
      int timeout_ms = -1;
      if (deadline) {
        auto left = *deadline - std::chrono::system_clock::now();
        if (left <= base::Duration::zero()) return kErrTimeout;
        timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      os::PollEntry p{fd_, events, 0};
      const os::SocketResult<int> r = os::Poll(std::span(&p, 1), timeout_ms);
      if (r && *r > 0) return base::Error();  // ready, hung up or failed: the next call says which
      if (!r && !r.error().Is(os::SocketErrc::kInterrupted)) return r.error().ToError();
    }
  }

  static std::string AddressText(const os::SocketResult<os::SocketAddress>& a) { return a ? a->String() : ""; }

  const os::SocketHandle fd_;
  std::atomic<bool> closed_{false};
  bool drained_ = false;  // the reader's: its last read emptied the socket
  mutable std::mutex mu_;  // guards the deadlines
  std::optional<base::TimePoint> read_deadline_, write_deadline_;
};

}  // namespace

std::unique_ptr<Conn> NewSocketConn(base::os::SocketHandle fd) { return std::make_unique<SocketConn>(fd); }

}  // namespace cloud::transport::ssa::netconn
