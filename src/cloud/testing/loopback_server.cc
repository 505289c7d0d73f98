/*
 * Servers that run on threads inside the test process, plus two socket helpers. In LoopbackServer
 * each request is recorded by Answer, which also picks the Reply that the httplib handler then
 * plays according to its mode. One mutex and condition variable cover the records, the script and
 * the release flag, so both AwaitRequests and held replies wake through them. SilentServer and
 * RawServer work on bare sockets: the first keeps connections open unanswered, the second sends
 * fixed bytes to a single connection.
 */
#include "cloud/testing/loopback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "cloud/testing/local_ca.h"

namespace cloud::testing {

namespace os = base::os;

LoopbackServer::LoopbackServer(Options options) : tls_(options.tls), address_(options.address) {
  if (tls_) {
    const LocalCA& ca = TestCA();
    // The other certificate covers the same names but comes from the unrelated CA, so a client
    // trusting only the main one rejects it. Without tls, other_ca has no effect.
    const std::string& cert = options.other_ca ? ca.other_server_cert : ca.server_cert;
    const std::string& key = options.other_ca ? ca.other_server_key : ca.server_key;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // httplib runs this on its worker threads, several at once, so shared state is touched only
  // through Answer and Wait, which lock.
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest req;
    req.method = in.method;
    req.target = in.target;
    req.path = in.path;
    for (const auto& [name, value] : in.headers) {
      // The server library adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      req.header.Add(name, value);
    }
    req.body = in.body;
    req.client_port = in.remote_port;
    Reply reply = Answer(req);
    if (reply.mode == Reply::Mode::kHang) {
      // Blocks this worker until Release, so the 503 is sent only once the server is let go.
      Wait();
      out.status = 503;
      return;
    }
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);
    std::string content_type = out.get_header_value("Content-Type");
    if (reply.mode == Reply::Mode::kNormal) {
      out.body = reply.body;
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the body.
    auto body = std::make_shared<std::string>(reply.body);
    // Clamped so that a cut_at past the end never makes the provider read beyond the body.
    std::size_t cut = std::min(reply.cut_at, body->size());
    const Reply::Mode mode = reply.mode;
    out.set_content_provider(body->size(), content_type,
                             [this, body, cut, mode](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // With a 10-byte body and a cut of 4, the first call sends 4 bytes
                               // and the next arrives at offset 4. There kCut fails at once, while
                               // the other modes wait for Release; kHold then sends the remaining
                               // 6.
                               if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                               if (mode != Reply::Mode::kCut) Wait();
                               if (mode == Reply::Mode::kHold) return sink.write(body->data() + offset, body->size() - offset);
                               return false;  // the connection closes short of the length
                             });
  };
  const httplib::Server::Handler handler = handle;
  server_->Get(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  // Binding here rather than on the thread makes the port known before the constructor returns.
  port_ = server_->bind_to_any_port(address_);
  // Connections queue in the listen backlog until the loop accepts them.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_returned_ = true;
  });
}

LoopbackServer::~LoopbackServer() {
  // Must come first: a handler still blocked in Wait would keep the listen loop from finishing,
  // and the join below would hang.
  Release();
  // stop() does nothing to a loop that has not started yet, which would then accept forever: a
  // server destroyed right after it was made waits for its loop first.
  while (!server_->is_running() && !listen_returned_) std::this_thread::yield();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::URL(std::string_view path_and_query) const {
  return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) + std::string(path_and_query);
}

// Replaces any script. Requests already being answered keep the handler they copied.
void LoopbackServer::Handle(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard<std::mutex> l(mu_);
  handler_ = std::move(handler);
  script_.clear();
}

void LoopbackServer::Script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> l(mu_);
  handler_ = nullptr;
  script_ = std::move(replies);
  next_ = 0;
}

// Records the request before choosing the reply, so a test woken by AwaitRequests may act before
// the answer is sent.
Reply LoopbackServer::Answer(const RecordedRequest& req) {
  std::function<Reply(const RecordedRequest&)> handler;
  Reply scripted;
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(req);
    cv_.notify_all();
    handler = handler_;
    if (!handler && !script_.empty()) {
      // The last reply repeats: with two scripted, the third and later requests get the second
      // again. With neither script nor handler, a default Reply is returned.
      scripted = script_[std::min(next_, script_.size() - 1)];
      ++next_;
    }
  }
  // Called without the lock, so a handler may block or call Requests without stopping other
  // requests.
  return handler ? handler(req) : scripted;
}

void LoopbackServer::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  // Once released_ is true, later waits return at once.
  cv_.wait(l, [this] { return released_; });
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

// Tells connections apart by client port: requests from ports 5001, 5001 and 5002 count as 2. A
// connection that carried no request is not counted.
std::size_t LoopbackServer::Connections() const {
  std::lock_guard<std::mutex> l(mu_);
  std::set<int> ports;
  for (const auto& r : requests_) ports.insert(r.client_port);
  return ports.size();
}

// Has no time limit: it returns only when n requests have been recorded.
void LoopbackServer::AwaitRequests(std::size_t n) const {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return requests_.size() >= n; });
}

void LoopbackServer::Release() {
  std::lock_guard<std::mutex> l(mu_);
  released_ = true;
  cv_.notify_all();
}

SilentServer::SilentServer() : listener_({.backlog = 64}) {
  thread_ = std::thread([this] {
    for (;;) {
      const os::SocketHandle c = listener_.Accept();
      if (c == os::kInvalidSocket) return;  // stopped
      const os::SocketResult<os::SocketAddress> peer = os::PeerAddress(c);
      std::lock_guard<std::mutex> l(mu_);
      accepted_.push_back(c);
      // Port 0 stands for an unreadable peer address and keeps this list in step with accepted_.
      peer_ports_.push_back(peer ? peer->port() : 0);
      cv_.notify_all();
    }
  });
}

SilentServer::~SilentServer() {
  // Stopping makes Accept return an invalid handle, which ends the thread. After the join nothing
  // else adds to accepted_, so it is read without the lock.
  listener_.Stop();
  thread_.join();
  for (const os::SocketHandle c : accepted_) (void)os::CloseSocket(c);
}

std::string SilentServer::URL(std::string_view path) const {
  return "http://" + listener_.addr() + std::string(path);
}

void SilentServer::AwaitConnections(std::size_t n) const {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return accepted_.size() >= n; });
}

std::vector<int> SilentServer::PeerPorts() const {
  std::lock_guard<std::mutex> l(mu_);
  return peer_ports_;
}

// Serves one connection only; the thread ends after it.
RawServer::RawServer(std::string answer, bool reset) : listener_({.backlog = 4}) {
  thread_ = std::thread([this, answer = std::move(answer), reset] {
    const os::SocketHandle c = listener_.Accept();
    if (c == os::kInvalidSocket) return;
    std::string got;
    std::uint8_t buf[4096];
    // Reads up to the blank line that ends the request header. Searching all the collected bytes
    // finds it even when it is split between two reads.
    while (got.find("\r\n\r\n") == std::string::npos) {
      const os::SocketResult<std::size_t> n = os::Recv(c, buf);
      if (!n || *n == 0) break;
      got.append(reinterpret_cast<const char*>(buf), *n);
    }
    // Send may take only part of the data, so each round continues from `done`.
    for (std::size_t done = 0; done < answer.size();) {
      const os::SocketResult<std::size_t> n = os::Send(c, base::AsBytes(answer).subspan(done));
      if (!n || *n == 0) break;
      done += *n;
    }
    // A zero linger time makes the close send a reset instead of an orderly end.
    if (reset) {
      (void)os::SetOption(c, os::SocketOption::kLingerSeconds, 0);
    } else {
      (void)os::Shutdown(c, os::ShutdownHow::kWrite);
      // Drains until the client closes, since closing with unread input can reset the connection
      // and cost the client the answer.
      for (os::SocketResult<std::size_t> n = os::Recv(c, buf); n && *n > 0; n = os::Recv(c, buf)) {
      }
    }
    (void)os::CloseSocket(c);
  });
}

// Stop does not cut off an accepted connection, so without `reset` the join can wait until the
// client closes its side.
RawServer::~RawServer() {
  listener_.Stop();  // ends a wait in accept
  thread_.join();
}

std::string RawServer::URL(std::string_view path) const { return "http://" + listener_.addr() + std::string(path); }

// Binds to port 0 so that the system picks a free port, then closes the socket without ever
// listening, so connections there are refused. The port is not reserved afterwards. Returns 0 on
// failure.
int ClosedPort() {
  const os::SocketResult<os::SocketHandle> s = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  if (!s) return 0;
  int port = 0;
  if (!os::Bind(*s, os::SocketAddress::LoopbackIPv4(0))) {
    if (const auto at = os::LocalAddress(*s)) port = at->port();
  }
  (void)os::CloseSocket(*s);
  return port;
}

// A failure is reported as a non-fatal test failure and gives kInvalidSocket, so callers must
// check the handle. On success the caller owns the socket and closes it.
os::SocketHandle ConnectLoopback(int port) {
  const os::SocketResult<os::SocketHandle> s = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  if (!s) {
    ADD_FAILURE() << "socket: " << s.error().ToError().message();
    return os::kInvalidSocket;
  }
  if (const os::SocketError err = os::Connect(*s, os::SocketAddress::LoopbackIPv4(static_cast<std::uint16_t>(port)))) {
    ADD_FAILURE() << "connect to 127.0.0.1:" << port << ": " << err.ToError().message();
    (void)os::CloseSocket(*s);
    return os::kInvalidSocket;
  }
  return *s;
}

}  // namespace cloud::testing
