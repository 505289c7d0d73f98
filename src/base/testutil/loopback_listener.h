// A TCP listener on a loopback address for the peers that tests run, whose waiting Accept
// another thread can end: Stop wakes it (a shutdown of the listening socket does that on Linux
// only) and fails every later Accept.
//
//   base::testutil::LoopbackListener listener;           // 127.0.0.1, a port the system picks
//   std::thread t([&] { while ((s = listener.Accept()) != base::os::kInvalidSocket) ... });
//   ... connect to 127.0.0.1:listener.port() ...
//   listener.Stop(); t.join();
//
// Test code. One thread accepts; Stop may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/os/socket.h"

namespace base::testutil {

class LoopbackListener {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // an IPv4 address of 127.0.0.0/8
    std::uint16_t port = 0;              // 0: a free one the system picks
    int backlog = 16;
    int receive_buffer = 0;      // SO_RCVBUF of the connections it accepts, when above 0
    bool reuse_address = false;  // base::os::SocketOption::kReuseAddress
  };
  LoopbackListener() : LoopbackListener(Options{}) {}
  // Listens at once. One that cannot listen is not ok() and accepts nothing.
  explicit LoopbackListener(const Options& options);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return socket_ != base::os::kInvalidSocket; }
  // Why it is not ok(): "listen on <address>: <system error>".
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // "<address>:<port>".
  std::string addr() const { return address_ + ":" + std::to_string(port_); }

  // Waits for the next connection: its socket, which the caller owns (not inherited by child
  // processes); kInvalidSocket once Stop has been called, or when accepting fails.
  base::os::SocketHandle Accept();
  // Ends the Accept that waits and fails the later ones.
  void Stop();

 private:
  // Sets up the sockets; why it failed, or "".
  std::string Listen(const Options& options);

  std::string address_;
  std::string error_;
  base::os::SocketHandle socket_ = base::os::kInvalidSocket;
  std::uint16_t port_ = 0;
  // Stop writes to one end; Accept waits on the other beside the listener.
  base::os::SocketHandle wake_write_ = base::os::kInvalidSocket;
  base::os::SocketHandle wake_read_ = base::os::kInvalidSocket;
  std::atomic<bool> stopped_{false};
};

}  // namespace base::testutil
