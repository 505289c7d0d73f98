// TestServer: an in-house RPC server for tests, listening on 127.0.0.1 on a port the system
// picks. Each accepted connection runs on a background task of its own (base::RunInBackground,
// whose threads are reused from one connection to the next; a connection that gets no thread is
// closed unanswered, and the server goes on accepting): it reads the switch request, answers it
// as configured, runs the server side of the security handshake, reads the client's
// options and answers with server options, then hands the connection to `serve` (by default:
// read and drop frames until the peer goes). Every step can be made to misbehave, so that a
// client's handling of each refusal can be tested against real bytes.
//
//   rpc::testing::TestServer server({.options = {.serverOptions = opts.SerializeAsString()}});
//   ... dial server.addr() ...
//   server.Requests()[0]        // the switch request's lines as received
//
// Thread-safe. Destroying the server closes the listener and every connection and waits for
// their tasks. Never linked into the tool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rpc/proto/channel_options.pb.h"
#include "base/os/socket.h"
#include "base/status/status.h"
#include "base/testutil/loopback_listener.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
class conn;
}

namespace rpc::testing {

// The answer to the switch request.
struct SwitchAnswer {
  std::string statusLine = "HTTP/1.0 200 OK";
  // The X-Halvane-RpcProtocolVersion value; none leaves the field out.
  std::optional<std::string> protocolVersion = "1.9";
  // The X-Halvane-SecurityVersion value; none leaves the field out.
  std::optional<std::string> securityVersion{};
  // When set, these bytes are sent in place of the head above.
  std::optional<std::string> raw{};
  // Close the connection without answering.
  bool none = false;
};

enum class AuthStep {
  kHandshake,          // the security protocol's server handshake
  kConnectionFailure,  // read the client's first message, answer with `notice`
  kHTTPReply,          // read the client's first message, answer with an HTTP reply
};

enum class OptionsStep {
  kSend,               // read the client's options, send `serverOptions`
  kConnectionFailure,  // read the client's options, send `notice` instead
  kNothing,            // read the client's options, send nothing
};

struct TestServerConfig {
  SwitchAnswer answer{};
  AuthStep auth = AuthStep::kHandshake;
  OptionsStep options = OptionsStep::kSend;
  // The payload of the server options frame as sent: any bytes, undecodable ones included.
  std::string serverOptions = RPC_ServerChannelOptions().SerializeAsString();
  ConnectionFailureStatus notice{};
  // What runs on a connection after the handshake; returns when the connection is done. The
  // connection is closed afterwards. Default: ReadUntilClosed.
  std::function<void(conn&)> serve{};
};

// Writes a control frame of `type` with `payload` on a server connection, signed and encrypted
// when the connection has a security protocol and the wire version asks for it; the write's
// status. May run while another thread reads the connection.
base::status::Status WriteControl(conn& c, std::int32_t type, const std::string& payload);
// Reads and drops frames until a read fails (the peer went or the connection was closed).
void ReadUntilClosed(conn& c);

class TestServer {
 public:
  explicit TestServer(TestServerConfig config = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return listener_.port(); }
  // "127.0.0.1:<port>".
  std::string addr() const;

  // The switch requests received, each as its lines without line ends (the empty one left out).
  std::vector<std::vector<std::string>> Requests() const;
  // The client options frames received, decoded.
  std::vector<RPC_ClientChannelOptions> ClientOptions() const;
  // Blocks until `n` connections have finished their handshake step by step as configured (or
  // failed in it).
  void AwaitHandshakes(std::size_t n) const;

 private:
  void acceptLoop();
  void handle(base::os::SocketHandle fd);
  // The steps of one connection; false when it ends there.
  bool readSwitch(conn& c, std::string& security);
  bool answerSwitch(conn& c);
  bool authenticate(conn& c, const std::string& security);
  bool exchangeOptions(conn& c);

  const TestServerConfig config_;
  base::testutil::LoopbackListener listener_;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;                                     // guarded by mu_
  std::size_t tasks_ = 0;                                     // connections being served; guarded by mu_
  std::vector<std::shared_ptr<conn>> conns_;                  // the open ones; guarded by mu_
  std::vector<std::vector<std::string>> requests_;            // guarded by mu_
  std::vector<RPC_ClientChannelOptions> clientOptions_;       // guarded by mu_
  std::size_t handshakes_ = 0;                                // guarded by mu_
};

}  // namespace rpc::testing
