/*
 * Runs TLS handshakes over a caller's raw connection with settings obtained from the agent. Both
 * handshake directions follow one path: bound the time, open the agent's stream, get a
 * configuration, build an OpenSSL context and connection from it, then run TLSHandshake. OpenSSL
 * reaches the raw connection through a custom BIO that only borrows it, so ownership passes to the
 * resulting TLSConn on success alone. That is what lets the client direction hand a still-owned
 * raw connection to its fallback after a failure. The agent's stream has to outlive the handshake
 * and is half-closed when the handshake function returns.
 */
#include "cloud/transport/ssa/v2/v2.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/eof.h"
#include "base/format.h"
#include "base/log/log.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"

namespace cloud::transport::ssa::v2 {
namespace {

// OpenSSL's queued reasons on this thread, joined by "; " (the queue is emptied).
std::string OpenSslErrors() {
  std::string out;
  // ERR_get_error removes the oldest entry on each call, so reasons come out in the order they
  // were queued and a second call to this function would find none of them.
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// The real-time equivalent of the context's deadline (the context may run on a fake clock).
std::optional<base::TimePoint> RealDeadline(const base::ContextPtr& ctx) {
  auto deadline = ctx->Deadline();
  if (!deadline) return std::nullopt;
  // Only the remaining time carries over between the clocks: with the context's clock at 100 s and
  // a deadline of 105 s, the result is the system time plus 5 s. A deadline already past gives a
  // time in the past.
  return std::chrono::system_clock::now() + (*deadline - ctx->clock()->Now());
}

// A BIO whose bytes go through a netconn::Conn, which it does not own.
int ConnWrite(BIO* bio, const char* data, size_t len, size_t* written) {
  auto* conn = static_cast<netconn::Conn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  netconn::IoResult r = conn->Write(base::ByteView(reinterpret_cast<const std::uint8_t*>(data), len));
  *written = r.n;
  // An error that comes with some bytes written still counts as success, so OpenSSL accounts for
  // those bytes.
  return r.err && r.n == 0 ? 0 : 1;
}

int ConnRead(BIO* bio, char* data, size_t len, size_t* read) {
  auto* conn = static_cast<netconn::Conn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // A read of zero bytes without an error is neither data nor an end, so it is tried again; the
  // loop leaves only with data or an error.
  while (true) {
    netconn::IoResult r = conn->Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), len));
    *read = r.n;
    if (r.n > 0) return 1;
    if (r.err) return 0;
  }
}

// OpenSSL flushes the BIO after writing handshake messages and treats a failed flush as a failed
// write, so flush must answer 1 although nothing is buffered here. Other commands answer 0,
// meaning unsupported.
long ConnCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int ConnCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked initialised. The connection
  // itself is attached later, with BIO_set_data.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* ConnMethod() {
  // Built once, on first use, under the language's thread-safe static initialisation, and kept for
  // the life of the process because live BIOs point to it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ssa netconn");
    BIO_meth_set_write_ex(m, ConnWrite);
    BIO_meth_set_read_ex(m, ConnRead);
    BIO_meth_set_ctrl(m, ConnCtrl);
    BIO_meth_set_create(m, ConnCreate);
    return m;
  }();
  return method;
}

std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free after the copy. An encoding failure gives an empty string.
  int len = i2d_X509(cert, &der);
  if (len <= 0) return "";
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Copies what the finished handshake negotiated, so the result stays valid after the SSL object is
// freed. Call it only after a successful handshake.
std::shared_ptr<const TLSAuthInfo> AuthInfoOf(SSL* ssl) {
  auto info = std::make_shared<TLSAuthInfo>();
  info->version = SSL_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) info->cipher_suite = SSL_CIPHER_get_name(cipher);
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  // The ALPN name is not null-terminated, so its length must be passed; a null pointer means no
  // protocol was agreed.
  if (alpn != nullptr) info->negotiated_protocol.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) info->server_name = name;
  // The client's chain holds the server's leaf; the server's holds the client's chain without it.
  if (!SSL_is_server(ssl)) {
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) info->peer_certificates.push_back(Der(sk_X509_value(chain, i)));
    }
  } else if (X509* leaf = SSL_get0_peer_certificate(ssl)) {
    // The leaf is pushed before the rest of the chain, giving servers the same leaf-first order as
    // clients. Pointers from these calls are borrowed and must not be freed.
    info->peer_certificates.push_back(Der(leaf));
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) info->peer_certificates.push_back(Der(sk_X509_value(chain, i)));
    }
  }
  return info;
}

// A TLS connection over a raw one; it owns both. One caller at a time reads or writes.
class TLSConn final : public netconn::Conn {
 public:
  TLSConn(SSL* ssl, std::unique_ptr<netconn::Conn> raw) : ssl_(ssl), raw_(std::move(raw)) {}
  ~TLSConn() override {
    // The SSL object goes first because its BIO still points into raw_. The flag then prevents a
    // second close of a connection that Close has already closed.
    SSL_free(ssl_);
    if (!closed_) static_cast<void>(raw_->Close());
  }

  netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    std::lock_guard lock(mu_);
    // Tested under the lock, so a caller that waited behind another operation notices a Close made
    // in the meantime.
    if (closed_) return {0, base::Error(netconn::kErrClosed)};
    // An empty buffer succeeds with zero bytes and never reaches OpenSSL, where a zero-length call
    // has no dependable meaning.
    if (buf.empty()) return {};
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, buf.data(), buf.size(), &n) == 1) return {n, {}};
    // SSL_get_error needs the failed call's return value, which is 0 here, and must run on the
    // same thread before another OpenSSL call disturbs the error queue.
    return {0, IoError(SSL_get_error(ssl_, 0), "read")};
  }
  netconn::IoResult Write(base::ByteView data) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, base::Error(netconn::kErrClosed)};
    if (data.empty()) return {};
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) return {n, {}};
    return {0, IoError(SSL_get_error(ssl_, 0), "write")};
  }
  // Sends close_notify unless a read or write is in progress, then closes the raw connection,
  // which ends that read or write.
  base::Error Close() override {
    // The exchange lets exactly one caller do the closing; later or concurrent callers get
    // kErrClosed.
    if (closed_.exchange(true)) return base::Error(netconn::kErrClosed);
    // Waiting for the mutex could block for as long as a reader waits on its peer. Trying it keeps
    // Close prompt, and skipping the shutdown keeps two threads from using the SSL object at once.
    if (std::unique_lock lock(mu_, std::try_to_lock); lock.owns_lock()) SSL_shutdown(ssl_);
    return raw_->Close();
  }
  std::string LocalAddr() const override { return raw_->LocalAddr(); }
  std::string RemoteAddr() const override { return raw_->RemoteAddr(); }
  // Deadlines go straight to the raw connection without taking mu_, so they can be set while a
  // read or write is holding it.
  base::Error SetDeadline(std::optional<base::TimePoint> t) override { return raw_->SetDeadline(t); }
  base::Error SetReadDeadline(std::optional<base::TimePoint> t) override { return raw_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(std::optional<base::TimePoint> t) override { return raw_->SetWriteDeadline(t); }

 private:
  static base::Error IoError(int code, const char* what) {
    // The peer's close_notify is an orderly end of data and is reported as EOF.
    if (code == SSL_ERROR_ZERO_RETURN) return base::Error(base::kErrEOF);
    // Peeking leaves a queued reason in place for OpenSslErrors below.
    if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return base::Error(base::kErrEOF);
    return base::Errorf("tls: %s failed: %s", what, OpenSslErrors());
  }

  std::mutex mu_;  // held by a read or write of ssl_
  // Atomic because Close sets it without holding mu_.
  std::atomic<bool> closed_{false};
  SSL* ssl_;
  std::unique_ptr<netconn::Conn> raw_;
};

// Runs the TLS handshake of `ssl` (client or server) over `raw` under `ctx`'s deadline. On
// success the TLS connection owns `raw`; on failure `raw` is left with the caller.
base::Result<fallback::HandshakeResult> TLSHandshake(const base::ContextPtr& ctx, SSL* ssl,
                                                     std::unique_ptr<netconn::Conn>& raw, bool client) {
  // This function takes over ssl at once and frees it on every failure path, so callers must not
  // touch it after the call.
  BIO* bio = BIO_new(ConnMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    return base::Fail(base::Errorf("tls: %s", OpenSslErrors()));
  }
  BIO_set_data(bio, raw.get());
  // One BIO serves both directions, and SSL_set_bio takes over its single reference; from here
  // SSL_free releases the BIO too.
  SSL_set_bio(ssl, bio, bio);
  // Checked before any handshake byte is sent, so a context that has already ended leaves the raw
  // connection unused for a fallback.
  if (base::Error err = ctx->Err()) {
    SSL_free(ssl);
    return base::Fail(err);
  }
  // OpenSSL knows nothing of the context; its time limit takes effect through the reads and writes
  // of the raw connection.
  static_cast<void>(raw->SetDeadline(RealDeadline(ctx)));
  // Entries left by earlier OpenSSL work on this thread would otherwise be mistaken for reasons of
  // this handshake.
  ERR_clear_error();
  const int rc = client ? SSL_connect(ssl) : SSL_accept(ssl);
  // Lifted on success and failure alike, so the handshake's limit does not cut off later traffic
  // or a fallback handshake.
  static_cast<void>(raw->SetDeadline(std::nullopt));
  if (rc != 1) {
    // Must be asked before SSL_free, since it takes the connection. Only when it has no error to
    // offer is OpenSSL's queue used for the text.
    base::Error err = tlsconfigstore::TLSContext::HandshakeError(ssl);
    if (!err) err = base::Errorf("tls: handshake failed: %s", OpenSslErrors());
    SSL_free(ssl);
    return base::Fail(err);
  }
  auto info = AuthInfoOf(ssl);
  // Moving the unique_ptr does not move the connection object, so the address stored in the BIO
  // stays valid.
  return fallback::HandshakeResult{std::make_unique<TLSConn>(ssl, std::move(raw)), std::move(info)};
}

// The agent's stream, retried within the context; logs the outcome either way.
base::Result<std::shared_ptr<stream::SSAStream>> ConnectToAgent(const base::ContextPtr& ctx,
                                                                const SSAv2TransportCreds::Fields& f) {
  std::shared_ptr<stream::SSAStream> stream;
  base::Error err;
  // The assignments inside the return statements both inform retry::Run and record the outcome, so
  // err ends up holding the result of the last attempt.
  retry::Run(ctx, [&]() -> base::Error {
    auto s = stream::CreateStream(ctx, f.ssav2Address, f.transportCreds, f.getSSAStream);
    if (!s) return err = s.error();
    stream = std::move(*s);
    return err = base::Error();
  });
  if (err) {
    base::log::Infof("Failed to connect to SSAv2: %v", err);
    return base::Fail(err);
  }
  base::log::V(1).Infof("Connected to SSAv2.");
  return stream;
}

// Half-closes the agent's stream when the handshake returns, whatever its outcome.
struct CloseSendOnReturn {
  std::shared_ptr<stream::SSAStream> stream;
  ~CloseSendOnReturn() { static_cast<void>(stream->CloseSend()); }
};

}  // namespace

// Examples: "example.com:443" gives "example.com" and "[::1]:443" gives "::1". A bare "::1" or a
// bracketed "[::1]" without a port comes back unchanged, and ":443" gives an empty host.
std::string HostPart(const std::string& hostport) {
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return hostport;
  std::string_view host;
  std::string_view text(hostport);
  if (text[0] == '[') {
    const std::size_t end = text.find(']');
    // The closing bracket must sit directly before the last colon. In "[::1]:443" the bracket is
    // at 4 and the colon at 5; in "[::1]" the last colon is at 2, inside the brackets, so there is
    // no port to split off.
    if (end == std::string_view::npos || end + 1 != colon) return hostport;
    host = text.substr(1, end - 1);
  } else {
    host = text.substr(0, colon);
    // A second colon without brackets is ambiguous, as in a bare IPv6 address, so the text is kept
    // whole.
    if (host.find(':') != std::string_view::npos) return hostport;
  }
  // Stray brackets in the host or, on the next check, in the port make the text malformed, and it
  // is returned unsplit.
  if (host.find_first_of("[]") != std::string_view::npos) return hostport;
  if (text.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return hostport;
  return std::string(host);
}

std::unique_ptr<SSAv2TransportCreds> NewClientCreds(std::string ssa_address,
                                                     std::shared_ptr<grpc::ChannelCredentials> transport_creds,
                                                     std::optional<Identity> local_identity,
                                                     certverifier::VerificationMode verification_mode,
                                                     fallback::ClientHandshake fallback_handshake,
                                                     stream::StreamFactory get_ssa_stream,
                                                     std::string server_authorization_policy) {
  SSAv2TransportCreds::Fields f;
  f.info.SecurityProtocol = "tls";
  f.isClient = true;
  f.ssav2Address = std::move(ssa_address);
  f.transportCreds = std::move(transport_creds);
  // A failure here is not reported: the manager pointer simply stays null, and the credentials are
  // created all the same.
  if (auto manager = tokenmanager::NewSingleTokenAccessTokenManager()) f.tokenManager = std::move(*manager);
  f.localIdentity = std::move(local_identity);
  f.verificationMode = verification_mode;
  f.fallbackClientHandshake = std::move(fallback_handshake);
  f.getSSAStream = std::move(get_ssa_stream);
  f.serverAuthorizationPolicy = std::move(server_authorization_policy);
  base::log::V(1).Infof("Created client SSAv2 transport credentials.");
  return std::make_unique<SSAv2TransportCreds>(std::move(f));
}

base::Result<fallback::HandshakeResult> SSAv2TransportCreds::ClientHandshake(const base::ContextPtr& ctx,
                                                                             const std::string& authority,
                                                                             std::unique_ptr<netconn::Conn> conn) {
  if (!f_.isClient) return base::Fail(base::Error("client handshake called using server transport credentials"));
  const std::string server_name = HostPart(authority);
  // A named pair rather than a structured binding: the lambdas below capture the context, and
  // clang 14 cannot capture a structured binding.
  auto timeout = base::WithTimeout(ctx, stream::GetSSATimeout());
  // The shorter-lived context bounds the agent calls and the TLS handshake together, while the
  // caller's own ctx is kept for the fallback.
  const base::ContextPtr tctx = timeout.first;
  base::CancelOnReturn cancel_on_return{timeout.second};

  // The fallback gets ctx rather than tctx, which may have run out by now. It relies on conn still
  // being owned here, which holds because TLSHandshake moves it only on success.
  auto fail = [&](base::Error err) -> base::Result<fallback::HandshakeResult> {
    if (f_.fallbackClientHandshake) return f_.fallbackClientHandshake(ctx, authority, std::move(conn), err);
    return base::Fail(err);
  };

  auto connected = ConnectToAgent(tctx, f_);
  if (!connected) return fail(connected.error());
  const std::shared_ptr<stream::SSAStream> stream = std::move(*connected);
  // Locals are destroyed in reverse order, so the stream is half-closed before cancel_on_return
  // ends its context. Keep this declaration after both.
  CloseSendOnReturn half_close{stream};

  // An override changes the name given to the agent; authority still supplies the name in the log
  // line and goes to the fallback unchanged.
  const std::string agent_name = f_.serverName.empty() ? server_name : f_.serverName;
  std::optional<tlsconfigstore::ClientTLSConfig> config;
  base::Error config_err;
  // As in ConnectToAgent, config_err keeps the last attempt's result; a success after failures
  // resets it to an empty error.
  retry::Run(tctx, [&]() -> base::Error {
    auto c = tlsconfigstore::GetTLSConfigurationForClient(agent_name, stream, f_.tokenManager, f_.verificationMode,
                                                          f_.serverAuthorizationPolicy, f_.localIdentity);
    if (!c) return config_err = c.error();
    config = std::move(*c);
    return config_err = base::Error();
  });
  if (config_err) {
    base::log::Infof("Failed to get client TLS config from SSAv2: %v", config_err);
    return fail(config_err);
  }
  base::log::V(1).Infof("Got client TLS config from SSAv2.");

  // The lambda gathers the three failure points into one result, so logging and the fallback are
  // handled once. It passes conn by reference, leaving it in this function's hands on failure.
  auto result = [&]() -> base::Result<fallback::HandshakeResult> {
    auto context = tlsconfigstore::NewClientContext(*config);
    if (!context) return base::Fail(context.error());
    auto ssl = (*context)->NewConnection();
    if (!ssl) return base::Fail(ssl.error());
    return TLSHandshake(tctx, *ssl, conn, /*client=*/true);
  }();
  if (!result) {
    base::log::Infof("Failed to do client handshake using SSAv2: %v", result.error());
    return fail(result.error());
  }
  base::log::Infof("client-side handshake is done using SSAv2 to: %s", server_name);
  return result;
}

// No context comes in from the caller, so the time limit starts from a background context. There
// is no fallback either: after a failure conn is destroyed with the parameter.
base::Result<fallback::HandshakeResult> SSAv2TransportCreds::ServerHandshake(std::unique_ptr<netconn::Conn> conn) {
  if (f_.isClient) return base::Fail(base::Error("server handshake called using client transport credentials"));
  auto timeout = base::WithTimeout(base::Background(), stream::GetSSATimeout());
  const base::ContextPtr tctx = timeout.first;
  base::CancelOnReturn cancel_on_return{timeout.second};

  auto connected = ConnectToAgent(tctx, f_);
  if (!connected) return base::Fail(connected.error());
  const std::shared_ptr<stream::SSAStream> stream = std::move(*connected);
  CloseSendOnReturn half_close{stream};

  tlsconfigstore::ServerTLSConfig config = tlsconfigstore::GetTLSConfigurationForServer(
      stream, f_.tokenManager, f_.localIdentities.value_or(std::vector<std::optional<Identity>>{}),
      f_.verificationMode);
  base::log::V(1).Infof("Got server TLS config from SSAv2.");
  auto result = [&]() -> base::Result<fallback::HandshakeResult> {
    auto context = tlsconfigstore::NewServerContext(config);
    if (!context) return base::Fail(context.error());
    auto ssl = (*context)->NewConnection();
    if (!ssl) return base::Fail(ssl.error());
    return TLSHandshake(tctx, *ssl, conn, /*client=*/false);
  }();
  if (!result) {
    base::log::Infof("Failed to do server handshake using SSAv2: %v", result.error());
    return base::Fail(result.error());
  }
  return result;
}

// Fields are copied one by one, so a field added to Fields reaches clones only if it is added here
// as well. The token manager is shared rather than copied, which its immutability allows.
std::unique_ptr<fallback::TransportCredentials> SSAv2TransportCreds::Clone() const {
  Fields f;
  f.info = f_.info;
  f.isClient = f_.isClient;
  f.serverName = f_.serverName;
  f.fallbackClientHandshake = f_.fallbackClientHandshake;
  f.ssav2Address = f_.ssav2Address;
  f.verificationMode = f_.verificationMode;
  f.tokenManager = f_.tokenManager;
  f.localIdentity = f_.localIdentity;
  f.localIdentities = f_.localIdentities;
  return std::make_unique<SSAv2TransportCreds>(std::move(f));
}

void SSAv2TransportCreds::OverrideServerName(const std::string& name) {
  // Stored twice because ClientHandshake reads f_.serverName while Info returns f_.info. For
  // "foo.example:443" both become "foo.example". Nothing locks these writes, so no handshake may
  // be running on the same object.
  f_.serverName = HostPart(name);
  f_.info.ServerName = f_.serverName;
}

base::Result<tlsconfigstore::ClientTLSConfig> NewClientTLSConfig(
    const base::ContextPtr& ctx, const std::string& ssa_address,
    const std::shared_ptr<grpc::ChannelCredentials>& transport_creds, const TokenManager& token_manager,
    certverifier::VerificationMode verification_mode, const std::string& server_name, std::string policy,
    const stream::StreamFactory& get_ssa_stream, const std::optional<Identity>& local_identity) {
  // Unlike ClientHandshake, this makes a single attempt and sets no time limit of its own; ctx
  // alone bounds it.
  auto s = stream::CreateStream(ctx, ssa_address, transport_creds, get_ssa_stream);
  if (!s) {
    base::log::Infof("Failed to connect to SSAv2: %v", s.error());
    return base::Fail(s.error());
  }
  // The stream is handed over without being half-closed.
  return tlsconfigstore::GetTLSConfigurationForClient(HostPart(server_name), std::move(*s), token_manager,
                                                      verification_mode, std::move(policy), local_identity);
}

}  // namespace cloud::transport::ssa::v2
