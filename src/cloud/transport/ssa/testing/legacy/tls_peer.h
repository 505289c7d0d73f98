// Test support: real OpenSSL TLS 1.3 endpoints whose traffic secrets are captured, to stand on
// the far side of a record connection or inside a fake legacy agent.
//
// Every context made here logs its keys (SSL_CTX_set_keylog_callback) into one process-wide
// table keyed by the connection's client random, from which SecretsOf answers. Functions are
// safe from any thread; one SSL object is used by one thread at a time.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/os/socket.h"
#include "base/testutil/loopback_listener.h"
#include "cloud/transport/ssa/testing/fake_agent.h"

namespace cloud::transport::ssa::testing::legacy {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The three suites by the legacy agent's codes 0, 1, 2, as OpenSSL names them.
const char* SuiteName(int code);
// The agent's code of the suite `ssl` negotiated, -1 for another.
int SuiteCode(const SSL* ssl);

// A TLS 1.3-only context offering the suites of `codes` (all three when empty). A server
// presents the agent certificate of `ca`; a client verifies its peer against `ca`.
SslCtxPtr NewTlsContext(bool server, const LocalCa& ca, const std::vector<int>& codes = {});

// CLIENT_TRAFFIC_SECRET_0 and SERVER_TRAFFIC_SECRET_0 of the connection of `ssl` (empty
// until its handshake logged them).
struct TrafficSecrets {
  base::Bytes client;
  base::Bytes server;
};
TrafficSecrets SecretsOf(const SSL* ssl);

// Blocking I/O on an SSL over a blocking socket; false (with a test failure) when it fails.
bool ReadExactly(SSL* ssl, std::size_t n, base::Bytes& out);
bool WriteAll(SSL* ssl, base::ByteView data);

// A TLS 1.3 client and server handshaken with each other over a socket pair. The client's SSL
// object is gone, leaving `client_fd` with the server's session tickets unread in it, for a
// record connection keyed with `secrets` at sequence 0; the server stays an OpenSSL endpoint.
struct SocketpairSession {
  base::os::SocketHandle client_fd = base::os::kInvalidSocket;  // the caller's to own
  base::os::SocketHandle server_fd = base::os::kInvalidSocket;  // closed with the object
  SslCtxPtr server_ctx;
  SslPtr server;
  TrafficSecrets secrets;
  int suite = -1;
  ~SocketpairSession();
};
// Null (with a test failure) when the handshake fails.
std::unique_ptr<SocketpairSession> HandshakeOverSocketpair(const LocalCa& ca, int suite);

// A TLS 1.3 server on 127.0.0.1 that accepts one connection, completes the handshake and then
// runs `serve` on it on its own thread (by default: echo every byte until the client closes).
class TlsServer {
 public:
  using Serve = std::function<void(SSL*)>;
  TlsServer(const LocalCa& ca, std::vector<int> codes = {}, Serve serve = nullptr);
  ~TlsServer();  // waits for `serve` to return
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return listener_.port(); }
  // A blocking socket connected to the server.
  base::os::SocketHandle Connect() const;

 private:
  base::testutil::LoopbackListener listener_;
  std::thread thread_;
};

// Echoes what it reads until the peer closes or sends close_notify.
void Echo(SSL* ssl);

}  // namespace cloud::transport::ssa::testing::legacy
