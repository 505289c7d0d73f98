// LoopbackServer: a real HTTP(S) server on 127.0.0.1 inside the test process (cpp-httplib), with
// scripted answers, a record of every request and of the connections they came on, and the
// failure modes a client must survive: hang (never answer), stall (send part of the body, then
// stop), cut (announce a length, send less, close), hold (send part of the body, wait until
// released, send the rest).
//
//   cloud::testing::LoopbackServer server;                 // HTTP; pass {.tls = true} for HTTPS
//   server.Script({{.status = 503, .body = "busy"}, {.body = "ok"}});  // the last one repeats
//   ... client.Get(ctx, server.URL("/o?alt=media")) ...
//   server.Requests()[0].header.Get("X-Hlvn-Api-Client")
//   server.Connections()                                   // distinct client connections seen
//
// Thread-safe: the server's own threads run the handlers; tests read the record from theirs.
// Destroying the server releases every hang and stall first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/os/socket.h"
#include "base/testutil/loopback_listener.h"
#include "cloud/platform/http/header.h"

namespace httplib {
class Server;
}

namespace cloud::testing {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent (path and query, escapes kept)
  std::string path;    // decoded by the server library
  platform::http::Header header;
  std::string body;
  int client_port = 0;  // identifies the connection
};

// One answer.
struct Reply {
  enum class Mode {
    kNormal,
    kHang,   // never answer (until the server is released or destroyed)
    kStall,  // send the headers and the first `cut_at` bytes of the body, then wait
    kCut,    // send the headers (with the whole body's length) and `cut_at` bytes, then close
    kHold,   // send the headers and the first `cut_at` bytes, wait until released, then the rest
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  Mode mode = Mode::kNormal;
  std::size_t cut_at = 0;
};

class LoopbackServer {
 public:
  struct Options {
    bool tls = false;  // with the local CA's server certificate for 127.0.0.1, ::1 and localhost
    bool other_ca = false;  // with TLS: the certificate of the unrelated CA instead
    std::string address = "127.0.0.1";  // any address in 127.0.0.0/8
  };
  LoopbackServer() : LoopbackServer(Options{}) {}
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://<address>:<port>" followed by `path_and_query` (which should start with "/").
  std::string URL(std::string_view path_and_query = "/") const;

  // Every request gets the handler's answer (replaces any script).
  void Handle(std::function<Reply(const RecordedRequest&)> handler);
  // The requests get these answers in order; the last one answers every further request.
  void Script(std::vector<Reply> replies);

  std::vector<RecordedRequest> Requests() const;
  // How many distinct connections the requests so far came on.
  std::size_t Connections() const;
  // Blocks until at least `n` requests have arrived (a hanging one counts once it arrived).
  void AwaitRequests(std::size_t n) const;
  // Ends every hang and stall, and lets every hold go on, now and in the future.
  void Release();

 private:
  Reply Answer(const RecordedRequest& req);
  void Wait();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listen_returned_{false};  // the server's loop has ended
  int port_ = 0;
  bool tls_ = false;
  std::string address_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;                   // guarded by mu_
  std::function<Reply(const RecordedRequest&)> handler_;    // guarded by mu_
  std::vector<Reply> script_;                               // guarded by mu_
  std::size_t next_ = 0;                                    // guarded by mu_
  bool released_ = false;                                   // guarded by mu_
};

// A TCP listener on 127.0.0.1 that accepts connections and never reads or writes a byte: a
// server that has gone silent.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return listener_.port(); }
  std::string URL(std::string_view path = "/") const;
  // Blocks until at least `n` connections were accepted.
  void AwaitConnections(std::size_t n) const;
  // The client ports of the connections accepted so far, in order.
  std::vector<int> PeerPorts() const;

 private:
  base::testutil::LoopbackListener listener_;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<base::os::SocketHandle> accepted_;  // guarded by mu_
  std::vector<int> peer_ports_;                   // guarded by mu_
};

// A listener on 127.0.0.1 that accepts one connection, reads the request's head, writes `answer`
// byte for byte and closes the connection: after its reading side is done when `reset` is false,
// at once with a reset (SO_LINGER 0) when true. For answers no HTTP server library would send
// (a head of any form, nothing at all).
class RawServer {
 public:
  explicit RawServer(std::string answer, bool reset = false);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(std::string_view path = "/") const;

 private:
  base::testutil::LoopbackListener listener_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed): connecting is refused.
int ClosedPort();

// A blocking TCP socket connected to 127.0.0.1:`port`, the caller's to close; kInvalidSocket (with
// a test failure) when it cannot connect.
base::os::SocketHandle ConnectLoopback(int port);

}  // namespace cloud::testing
