#include "cloud/testing/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "cloud/testing/local_ca.h"

namespace cloud::testing {
namespace {

int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(Options options) : tls_(options.tls), address_(options.address) {
  if (tls_) {
    const LocalCA& ca = TestCA();
    const std::string& cert = options.other_ca ? ca.other_server_cert : ca.server_cert;
    const std::string& key = options.other_ca ? ca.other_server_key : ca.server_key;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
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
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t cut = std::min(reply.cut_at, body->size());
    const Reply::Mode mode = reply.mode;
    out.set_content_provider(body->size(), content_type,
                             [this, body, cut, mode](std::size_t offset, std::size_t, httplib::DataSink& sink) {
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
  port_ = server_->bind_to_any_port(address_);
  // Connections queue in the listen backlog until the loop accepts them.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_returned_ = true;
  });
}

LoopbackServer::~LoopbackServer() {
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

Reply LoopbackServer::Answer(const RecordedRequest& req) {
  std::function<Reply(const RecordedRequest&)> handler;
  Reply scripted;
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(req);
    cv_.notify_all();
    handler = handler_;
    if (!handler && !script_.empty()) {
      scripted = script_[std::min(next_, script_.size() - 1)];
      ++next_;
    }
  }
  return handler ? handler(req) : scripted;
}

void LoopbackServer::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [this] { return released_; });
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

std::size_t LoopbackServer::Connections() const {
  std::lock_guard<std::mutex> l(mu_);
  std::set<int> ports;
  for (const auto& r : requests_) ports.insert(r.client_port);
  return ports.size();
}

void LoopbackServer::AwaitRequests(std::size_t n) const {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return requests_.size() >= n; });
}

void LoopbackServer::Release() {
  std::lock_guard<std::mutex> l(mu_);
  released_ = true;
  cv_.notify_all();
}

SilentServer::SilentServer() {
  fd_ = BindLoopback(&port_);
  listen(fd_, 64);
  thread_ = std::thread([this] {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 50);
      {
        std::lock_guard<std::mutex> l(mu_);
        if (stop_) return;
      }
      if ((p.revents & POLLIN) == 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int c = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      accepted_.push_back(c);
      peer_ports_.push_back(ntohs(peer.sin_port));
      cv_.notify_all();
    }
  });
}

SilentServer::~SilentServer() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  thread_.join();
  for (int c : accepted_) close(c);
  close(fd_);
}

std::string SilentServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void SilentServer::AwaitConnections(std::size_t n) const {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return accepted_.size() >= n; });
}

std::vector<int> SilentServer::PeerPorts() const {
  std::lock_guard<std::mutex> l(mu_);
  return peer_ports_;
}

RawServer::RawServer(std::string answer, bool reset) {
  fd_ = BindLoopback(&port_);
  listen(fd_, 4);
  thread_ = std::thread([this, answer = std::move(answer), reset] {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (reset) {
      linger l{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      shutdown(c, SHUT_WR);
      while (read(c, buf, sizeof buf) > 0) {
      }
    }
    close(c);
  });
}

RawServer::~RawServer() {
  shutdown(fd_, SHUT_RDWR);  // ends a wait in accept
  thread_.join();
  close(fd_);
}

std::string RawServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int ClosedPort() {
  int port = 0;
  int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace cloud::testing
