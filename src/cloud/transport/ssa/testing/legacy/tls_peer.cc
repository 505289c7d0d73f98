/*
 * Builds TLS 1.3 endpoints with OpenSSL and makes their traffic secrets available to tests.
 * Contexts made here report secrets through a callback into one locked, process-wide table, and a
 * lookup by the connection's client random finds them again. On top of that, one helper handshakes
 * a client and a server over a socket pair, and a small server class handles a single loopback
 * connection on its own thread. Failures in setup and I/O are mostly recorded as gtest failures at
 * the point where they occur.
 */
#include "cloud/transport/ssa/testing/legacy/tls_peer.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <sstream>

#include "base/hex.h"

namespace cloud::transport::ssa::testing::legacy {
namespace {

// OpenSSL names a socket by an int, a Windows SOCKET too: its handle values fit.
int OpenSslFd(base::os::SocketHandle s) { return static_cast<int>(s); }

// The position in this array is the agent's code, so the order must agree with the cases in
// SuiteCode.
constexpr const char* kSuiteNames[] = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                       "TLS_CHACHA20_POLY1305_SHA256"};

// Client and server of one connection share the client random, so when both run in this process
// they fill the same entry with the same secrets.
struct KeyLog {
  std::mutex mu;
  std::map<std::string, TrafficSecrets> by_client_random;  // hex
};
// The table is never destroyed, so a callback on a thread still running at process exit finds it
// intact.
KeyLog& TheKeyLog() {
  static KeyLog* log = new KeyLog();
  return *log;
}

base::Bytes FromHex(const std::string& hex) { return base::HexDecode(hex).value(); }

// Builds the lowercase hex form used as the table key. Byte 0xa7 gives 'a' from the high four bits
// and '7' from the low four.
std::string ClientRandomHex(const SSL* ssl) {
  unsigned char random[SSL3_RANDOM_SIZE];
  std::size_t n = SSL_get_client_random(ssl, random, sizeof random);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) {
    hex += digits[random[i] >> 4];
    hex += digits[random[i] & 15];
  }
  return hex;
}

// OpenSSL calls this with one line per secret: label, client random and secret, separated by
// spaces. Other labels, such as those of the handshake secrets, are ignored.
void OnKeyLog(const SSL*, const char* line) {
  std::istringstream in(line);
  std::string label, random, secret;
  in >> label >> random >> secret;
  // Lookups are made with lowercase hex, so the key must be brought to the same case.
  for (char& c : random) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  KeyLog& log = TheKeyLog();
  std::lock_guard lock(log.mu);
  // Indexing creates the entry for whichever secret arrives first, and the second completes it, so
  // their order does not matter.
  if (label == "CLIENT_TRAFFIC_SECRET_0") log.by_client_random[random].client = FromHex(secret);
  if (label == "SERVER_TRAFFIC_SECRET_0") log.by_client_random[random].server = FromHex(secret);
}

// Empties OpenSSL's error queue, which belongs to the calling thread; it shows only failures that
// happened on that thread.
std::string Errors() {
  std::string out;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += std::string(buf) + "; ";
  }
  return out;
}

}  // namespace

const char* SuiteName(int code) { return code >= 0 && code < 3 ? kSuiteNames[code] : ""; }

int SuiteCode(const SSL* ssl) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  if (cipher == nullptr) return -1;
  // The protocol id is the suite's two-byte number on the wire: 0x1302, for example, is
  // AES-256-GCM with SHA-384 and gives code 1. Before a suite is negotiated there is no cipher and
  // the result is -1.
  switch (SSL_CIPHER_get_protocol_id(cipher)) {
    case 0x1301:
      return 0;
    case 0x1302:
      return 1;
    case 0x1303:
      return 2;
    default:
      return -1;
  }
}

// Returns null only when OpenSSL cannot create the context. A bad suite list, certificate or key
// is recorded as a test failure, but the context is still returned.
SslCtxPtr NewTlsContext(bool server, const LocalCa& ca, const std::vector<int>& codes) {
  SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  EXPECT_TRUE(ctx) << Errors();
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  std::string suites;
  // Codes keep their order in the colon-separated list: {0, 2} becomes
  // "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256".
  for (int code : codes.empty() ? std::vector<int>{0, 1, 2} : codes) {
    if (!suites.empty()) suites += ":";
    suites += SuiteName(code);
  }
  EXPECT_EQ(SSL_CTX_set_ciphersuites(ctx.get(), suites.c_str()), 1) << suites << ": " << Errors();
  SSL_CTX_set_keylog_callback(ctx.get(), OnKeyLog);
  if (server) {
    BIO* cert_bio = BIO_new_mem_buf(ca.agent_cert_pem.data(), static_cast<int>(ca.agent_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(ca.agent_key_pem.data(), static_cast<int>(ca.agent_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    EXPECT_TRUE(cert && key && SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                SSL_CTX_use_PrivateKey(ctx.get(), key) == 1)
        << Errors();
    // The context holds its own references to the certificate and key, so ours are released. Both
    // free functions accept null, which covers input that failed to parse.
    X509_free(cert);
    EVP_PKEY_free(key);
  } else {
    BIO* ca_bio = BIO_new_mem_buf(ca.ca_pem.data(), static_cast<int>(ca.ca_pem.size()));
    X509* ca_cert = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr);
    BIO_free(ca_bio);
    EXPECT_TRUE(ca_cert && X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca_cert) == 1) << Errors();
    X509_free(ca_cert);
    // Without this mode, an OpenSSL client completes the handshake even if the server's
    // certificate does not verify.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  }
  return ctx;
}

// Returns a copy made under the lock, so the caller can keep it while other connections go on
// logging.
TrafficSecrets SecretsOf(const SSL* ssl) {
  KeyLog& log = TheKeyLog();
  std::lock_guard lock(log.mu);
  auto it = log.by_client_random.find(ClientRandomHex(ssl));
  return it == log.by_client_random.end() ? TrafficSecrets{} : it->second;
}

bool ReadExactly(SSL* ssl, std::size_t n, base::Bytes& out) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    std::size_t r = 0;
    // One read returns at most one record's data, so larger amounts take several turns. For 20000
    // bytes sent in full records, got goes from 0 to 16384 and then to 20000.
    if (SSL_read_ex(ssl, out.data() + got, n - got, &r) != 1) {
      ADD_FAILURE() << "SSL_read after " << got << " of " << n << " bytes: " << SSL_get_error(ssl, 0) << " "
                    << Errors();
      return false;
    }
    got += r;
  }
  return true;
}

// Empty data succeeds without calling OpenSSL.
bool WriteAll(SSL* ssl, base::ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t w = 0;
    if (SSL_write_ex(ssl, data.data() + done, data.size() - done, &w) != 1) {
      ADD_FAILURE() << "SSL_write after " << done << " bytes: " << Errors();
      return false;
    }
    done += w;
  }
  return true;
}

SocketpairSession::~SocketpairSession() {
  // The SSL object is freed while its descriptor is still open. SSL_set_fd does not give it
  // ownership of the descriptor, so the socket is closed separately.
  server.reset();
  if (server_fd != base::os::kInvalidSocket) (void)base::os::CloseSocket(server_fd);
}

std::unique_ptr<SocketpairSession> HandshakeOverSocketpair(const LocalCa& ca, int suite) {
  const auto fds = base::os::SocketPair();
  if (!fds) {
    ADD_FAILURE() << "socket pair: " << fds.error().ToError().message();
    return nullptr;
  }
  auto session = std::make_unique<SocketpairSession>();
  session->client_fd = fds->first;
  session->server_fd = fds->second;
  session->server_ctx = NewTlsContext(true, ca, {suite});
  SslCtxPtr client_ctx = NewTlsContext(false, ca, {suite});
  if (!session->server_ctx || !client_ctx) return nullptr;
  session->server.reset(SSL_new(session->server_ctx.get()));
  SslPtr client(SSL_new(client_ctx.get()));
  SSL_set_fd(session->server.get(), OpenSslFd(fds->second));
  SSL_set_fd(client.get(), OpenSslFd(fds->first));
  int accepted = 0;
  // Both sides block waiting for each other's messages, so accept needs its own thread; running
  // the two calls in turn on one thread would hang.
  std::thread server([&] { accepted = SSL_accept(session->server.get()); });
  int connected = SSL_connect(client.get());
  std::string client_errors = connected == 1 ? "" : Errors();
  if (connected != 1) (void)base::os::Shutdown(fds->first, base::os::ShutdownHow::kBoth);  // lets the server's accept end
  // Only after the join may accepted be read, since the other thread writes it.
  server.join();
  if (connected != 1 || accepted != 1) {
    ADD_FAILURE() << "handshake: client " << connected << " " << client_errors << " server " << accepted << " "
                  << Errors();
    (void)base::os::CloseSocket(fds->first);
    return nullptr;
  }
  // Must come before the client is freed, because the lookup reads the client random and the suite
  // from that object.
  session->secrets = SecretsOf(client.get());
  session->suite = SuiteCode(client.get());
  // Freed without close_notify; the descriptor stays open for the record connection.
  client.reset();
  return session;
}

TlsServer::TlsServer(const LocalCa& ca, std::vector<int> codes, Serve serve) : listener_({.backlog = 4}) {
  EXPECT_TRUE(listener_.ok()) << listener_.error();
  SslCtxPtr ctx = NewTlsContext(true, ca, codes);
  if (!serve) serve = Echo;
  // The thread owns the context and the serve function but uses listener_ through this, so it has
  // to be joined before the members go away.
  thread_ = std::thread([this, ctx = std::move(ctx), serve = std::move(serve)] {
    const base::os::SocketHandle fd = listener_.Accept();
    if (fd == base::os::kInvalidSocket) return;
    // Without a context the accepted socket is simply closed, so the client sees the connection
    // end instead of waiting.
    if (ctx) {
      SslPtr ssl(SSL_new(ctx.get()));
      SSL_set_fd(ssl.get(), OpenSslFd(fd));
      if (SSL_accept(ssl.get()) == 1) serve(ssl.get());
    }
    (void)base::os::CloseSocket(fd);
  });
}

TlsServer::~TlsServer() {
  listener_.Stop();  // ends an accept that no client came to
  // Blocks while serve is running. With the default echo, the client must close its side first or
  // this never returns.
  thread_.join();
}

// Makes only the TCP connection; the TLS handshake is left to the caller, who also has to close
// the socket.
base::os::SocketHandle TlsServer::Connect() const {
  const base::os::SocketHandle fd =
      base::os::OpenSocket(base::os::SocketFamily::kIPv4, base::os::SocketType::kStream).value_or(base::os::kInvalidSocket);
  EXPECT_FALSE(base::os::Connect(fd, base::os::SocketAddress::LoopbackIPv4(listener_.port())));
  return fd;
}

void Echo(SSL* ssl) {
  // 16384 bytes is the largest plaintext a TLS record may carry, so one read can take a whole
  // record.
  std::uint8_t buf[16384];
  for (;;) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl, buf, sizeof buf, &n) != 1) return;
    if (!WriteAll(ssl, base::ByteView(buf, n))) return;
  }
}

}  // namespace cloud::transport::ssa::testing::legacy
