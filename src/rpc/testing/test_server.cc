/*
 * Plays the server end of a connection over the runtime's own conn and framing, with the answers
 * taken from the test's configuration. An acceptor thread hands each socket to a background task,
 * which runs the switch, the security handshake if one was asked for and the options exchange in
 * wire order, then the test's script or a drain loop. mu_ guards the counters, the live
 * connections and the recorded requests and options, which tests may read while tasks run.
 */
#include "rpc/testing/test_server.h"

#include <charconv>
#include <cstdlib>

#include "base/context.h"
#include "base/executor/executor.h"
#include "base/log/log.h"
#include "base/os/socket.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/security.h"
#include "rpc/core/errors.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/message.h"

namespace rpc::testing {
namespace {

namespace netconn = cloud::transport::ssa::netconn;

base::ByteView bytesOf(const std::string& s) {
  return base::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// One line of the request head without its line end; none at the end of the stream.
std::optional<std::string> readLine(base::Reader& r) {
  std::string line;
  for (;;) {
    // Takes one byte per read, so that nothing past the line end is consumed here: the frames that
    // follow come over the same connection.
    std::uint8_t b = 0;
    if (!r.Read(std::span(&b, 1))) return std::nullopt;
    if (b == '\n') break;
    line.push_back(static_cast<char>(b));
    // Gives up once a line passes 65536 bytes, so a client that never sends a line end cannot grow
    // it without bound.
    if (line.size() > 64 << 10) return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The wire version an answer names, 0 when it names none.
std::int32_t answeredVersion(const SwitchAnswer& a) {
  if (!a.protocolVersion || a.protocolVersion->size() < 3 || !a.protocolVersion->starts_with("1.")) return 0;
  std::int32_t v = 0;
  const std::string& t = *a.protocolVersion;
  // "1.9" gives 9 and "1.10" gives 10; with no digit after the dot, as in "1.x", from_chars leaves
  // v at 0.
  std::from_chars(t.data() + 2, t.data() + t.size(), v);
  return v;
}

}  // namespace

base::status::Status WriteControl(conn& c, std::int32_t type, const std::string& payload) {
  RPC_Response hdr;
  hdr.set_type(type);
  hdr.set_id(0);
  MessagePtr m = msgalloc(0);
  // Control frames are signed and encrypted only from wire version 7 on, and only when the
  // connection's security names a protocol.
  if (c.wireProtocol >= 7 && !c.auth().Protocol().empty()) {
    m->signed_ = true;
    m->encrypted = true;
  }
  return writeRPC(&c, c.ctx(), *m, &hdr, bytesOf(payload), nullptr, nullptr, 0, nullptr, 0).st;
}

void ReadUntilClosed(conn& c) {
  for (;;) {
    RPC_Request hdr;
    readRPCReq r = startReadRPC(c, hdr);
    if (r.err) return;
    if (!finishReadRPC(c, hdr, std::move(r.msg), r.n, r.err)) return;
  }
}

TestServer::TestServer(TestServerConfig config) : config_(std::move(config)) {
  if (!listener_.ok()) base::log::Fatalf("rpc test server: %s", listener_.error());
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Closing the connections ends the reads their tasks are blocked in, and
// stopping the listener ends Accept. The lock is released before the join because acceptLoop takes
// it too. After the join no new task can be counted, so a count of zero is final and the members
// can go.
TestServer::~TestServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& c : conns_) c->close();
  }
  listener_.Stop();
  acceptor_.join();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return tasks_ == 0; });
}

std::string TestServer::addr() const { return listener_.addr(); }

std::vector<std::vector<std::string>> TestServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RPC_ClientChannelOptions> TestServer::ClientOptions() const {
  std::lock_guard lock(mu_);
  return clientOptions_;
}

void TestServer::AwaitHandshakes(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return handshakes_ >= n; });
}

void TestServer::acceptLoop() {
  namespace os = base::os;
  for (;;) {
    const os::SocketHandle fd = listener_.Accept();
    if (fd == os::kInvalidSocket) return;  // stopped
    // As a client's dialled socket: frames go out when written (see net_dial.cc).
    (void)os::SetOption(fd, os::SocketOption::kNoDelay, 1);
    std::lock_guard lock(mu_);
    if (stopping_) {
      (void)os::CloseSocket(fd);
      return;
    }
    // Counted before the task starts and under mu_, so the destructor cannot see zero while a task
    // is about to use this object.
    ++tasks_;
    if (base::Error refused = base::RunInBackground([this, fd] {
          handle(fd);
          // Held across the notify as well: the destructor cannot see the zero and destroy cv_
          // before notify_all has returned.
          std::lock_guard done(mu_);
          --tasks_;
          cv_.notify_all();
        })) {
      // A refused connection: the client sees it closed before the switch answer.
      base::log::Warningf("rpc test server: connection refused: %v", refused);
      (void)os::CloseSocket(fd);
      // Takes back the count of the task that never ran. No notify is needed, since the destructor
      // waits on the count only after joining this thread.
      --tasks_;
    }
  }
}

void TestServer::handle(base::os::SocketHandle fd) {
  connInit in;
  in.side = Side::kServer;
  in.socket = netconn::NewSocketConn(fd);
  in.laddr = LocalNetAddr(*in.socket);
  in.raddr = RemoteNetAddr(*in.socket);
  in.tag = "test server";
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), in.raddr.address);
  in.allowFlowControl = true;
  std::shared_ptr<conn> c = conn::make(std::move(in));
  {
    std::lock_guard lock(mu_);
    // The destructor closes only what is in conns_, so a connection that arrives after its pass
    // must stop by itself.
    if (stopping_) return;
    conns_.push_back(c);
  }
  std::string security;
  const bool ready = readSwitch(*c, security) && answerSwitch(*c) && authenticate(*c, security) && exchangeOptions(*c);
  {
    std::lock_guard lock(mu_);
    // Counts failed exchanges as well as completed ones, so AwaitHandshakes also returns when the
    // test scripts a refusal.
    ++handshakes_;
    cv_.notify_all();
  }
  if (ready) {
    if (config_.serve) {
      config_.serve(*c);
    } else {
      ReadUntilClosed(*c);
    }
  }
  c->close();
  std::lock_guard lock(mu_);
  std::erase(conns_, c);
}

bool TestServer::readSwitch(conn& c, std::string& security) {
  std::vector<std::string> lines;
  for (;;) {
    std::optional<std::string> line = readLine(c.reader());
    if (!line) return false;
    if (line->empty()) break;
    // 28 is the length of the prefix with its colon and space, so the protocol name remains.
    // Without this line `security` stays empty and authenticate passes at once.
    if (line->starts_with("X-Halvane-SecurityProtocol: ")) security = line->substr(28);
    lines.push_back(std::move(*line));
  }
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(lines));
  return true;
}

bool TestServer::answerSwitch(conn& c) {
  const SwitchAnswer& a = config_.answer;
  if (a.none) return false;
  std::string head;
  if (a.raw) {
    head = *a.raw;
  } else {
    head = a.statusLine + "\r\n";
    if (a.protocolVersion) head += "X-Halvane-RpcProtocolVersion: " + *a.protocolVersion + "\r\n";
    if (a.securityVersion) head += "X-Halvane-SecurityVersion: " + *a.securityVersion + "\r\n";
    head += "\r\n";
  }
  // Set before the answer goes out; WriteControl later decides by it whether to sign and encrypt.
  c.wireProtocol = answeredVersion(a);
  // Write returns an error, so its negation means success. A raw answer gives false even when
  // written, and the connection closes after it.
  return !c.watcher().Write(bytesOf(head)) && !a.raw;
}

bool TestServer::authenticate(conn& c, const std::string& security) {
  if (security.empty()) return true;
  const std::vector<std::uint32_t> versions = availableSecurityVersions(security);
  std::uint32_t version = versions.empty() ? 0 : versions.front();
  // A version given in the switch answer overrides the first available one; text that is not a
  // number leaves that one in place.
  if (const auto& sv = config_.answer.securityVersion) std::from_chars(sv->data(), sv->data() + sv->size(), version);
  authIO io(c);
  if (config_.auth != AuthStep::kHandshake) {
    RPC_AuthMessage hello;
    // The client's first message is read before the scripted failure is sent, so the failure comes
    // as the reply to it.
    if (c.ReadAuth(hello)) return false;
    if (config_.auth == AuthStep::kHTTPReply) {
      (void)c.watcher().Write(bytesOf("HTTP/1.0 400 Bad Request\r\n\r\n"));
    } else {
      (void)WriteControl(c, RPC_Request::CONNECTION_FAILURE_STATUS, config_.notice.SerializeAsString());
    }
    return false;
  }
  auto auth = initSecurity(security, version, io);
  if (!auth) return false;
  c.setAuth(*auth);
  return !c.auth().ServerHandshake(io);
}

bool TestServer::exchangeOptions(conn& c) {
  RPC_Request hdr;
  readRPCReq r = startReadRPC(c, hdr);
  auto m = finishReadRPC(c, hdr, std::move(r.msg), r.n, r.err);
  if (!m || hdr.type() != RPC_Request::CHANNEL_OPTIONS) return false;
  RPC_ClientChannelOptions opts;
  opts.ParseFromArray((*m)->pay.data(), static_cast<int>((*m)->pay.size()));
  {
    std::lock_guard lock(mu_);
    // Recorded before the answer below, so a client that has received the server's options finds
    // its own already listed.
    clientOptions_.push_back(std::move(opts));
  }
  switch (config_.options) {
    case OptionsStep::kSend:
      return WriteControl(c, RPC_Request::CHANNEL_OPTIONS, config_.serverOptions).ok();
    case OptionsStep::kConnectionFailure:
      (void)WriteControl(c, RPC_Request::CONNECTION_FAILURE_STATUS, config_.notice.SerializeAsString());
      return false;
    case OptionsStep::kNothing:
      // Still counts as ready: the script runs although the client was sent no options.
      return true;
  }
  return false;
}

}  // namespace rpc::testing
