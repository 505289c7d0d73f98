/*
 * Turns client and server TLS configurations into OpenSSL contexts in which the configuration's
 * own verifier, not OpenSSL, judges the peer's certificates. A client context is fully set up in
 * advance, while a server context holds little more than a callback that fetches and applies a
 * configuration when a client hello arrives. Contexts and connections carry their state in
 * OpenSSL's ex_data slots, where the callbacks find it and from where it is freed with its owner.
 * Callbacks can return only a code to OpenSSL, so they put the reason into a HandshakeFailure,
 * which HandshakeError reads as long as the SSL exists.
 */
#include "cloud/transport/ssa/tlsconfigstore/tls_config.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/os/socket.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

// What a context's callbacks need.
struct ContextState {
  // Set for client contexts only. NewConnection and VerifyPeer use its presence to tell the two
  // roles apart.
  std::optional<ClientTLSConfig> client;  // a client context
  ConfigForClient config_for_client;      // a server context
};

// What the callbacks of one connection need.
struct ConnectionState {
  // On a server connection this stays empty until OnClientHello fills it, and VerifyPeer refuses a
  // peer while it is empty.
  certverifier::PeerVerifier verify_peer;
  std::vector<std::string> next_protos;
  std::shared_ptr<HandshakeFailure> failure;
  bool configured = false;  // server: the configuration for this connection is applied
};

// Runs when the SSL_CTX is finally freed. OpenSSL also calls it for contexts whose slot was never
// set; the pointer is null then and delete does nothing.
void FreeContextState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<ContextState*>(ptr); }
void FreeConnectionState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionState*>(ptr);
}

// The slot number is reserved once per process, on first use; initialization of a local static is
// thread-safe.
int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeContextState);
  return index;
}
int ConnectionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeConnectionState);
  return index;
}

// Null for a server connection before its client hello, and for a connection that did not come
// from a client context's NewConnection.
ConnectionState* StateOf(const SSL* ssl) { return static_cast<ConnectionState*>(SSL_get_ex_data(ssl, ConnectionIndex())); }

// OpenSSL's queued reasons, joined by "; ".
std::string OpenSslErrors() {
  std::string out;
  // ERR_get_error removes what it returns, so this empties the calling thread's queue. Call it
  // once per failure: a second call would yield "unknown error".
  while (unsigned long code = ERR_get_error()) {
    if (!out.empty()) out += "; ";
    const char* reason = ERR_reason_error_string(code);
    out += reason != nullptr ? reason : base::Sprintf("error %d", code);
  }
  return out.empty() ? "unknown error" : out;
}

base::Error OpenSslError(std::string_view what) { return base::Errorf("tlsconfigstore: %s: %s", what, OpenSslErrors()); }

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ToX509(const crypto::Certificate& cert) {
  // d2i_X509 advances the pointer it is given, hence the local copy. It returns null for bytes
  // that do not parse, so callers check the result.
  const unsigned char* p = cert.Der().data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(cert.Der().size())));
}

// The ALPN wire form: each name preceded by its length.
std::string AlpnWire(const std::vector<std::string>& protos) {
  std::string wire;
  for (const std::string& p : protos) {
    // The length is a single byte and must not be zero, so names outside 1 to 255 bytes are left
    // out. For example, "h2" becomes the bytes 02 68 32.
    if (p.empty() || p.size() > 255) continue;
    wire.push_back(static_cast<char>(p.size()));
    wire += p;
  }
  return wire;
}

// OpenSSL's names of the TLS 1.2 suites a configuration can name.
const char* CipherName(std::uint16_t id) {
  switch (id) {
    case 0xc02b: return "ECDHE-ECDSA-AES128-GCM-SHA256";
    case 0xc02c: return "ECDHE-ECDSA-AES256-GCM-SHA384";
    case 0xcca9: return "ECDHE-ECDSA-CHACHA20-POLY1305";
    case 0xc02f: return "ECDHE-RSA-AES128-GCM-SHA256";
    case 0xc030: return "ECDHE-RSA-AES256-GCM-SHA384";
    case 0xcca8: return "ECDHE-RSA-CHACHA20-POLY1305";
    // Covers the marker 0xffff and TLS 1.3 suites, which OpenSSL configures separately. Apply
    // skips such entries.
    default: return nullptr;
  }
}

bool IsIpLiteral(const std::string& name) {
  return base::os::ParseIPv4(name.c_str()) || base::os::ParseIPv6(name.c_str());
}

// Replaces OpenSSL's chain and name checks: the connection's verifier decides alone.
int VerifyPeer(X509_STORE_CTX* store, void*) {
  const SSL* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  ConnectionState* state = ssl != nullptr ? StateOf(ssl) : nullptr;
  // A connection made by another TLS client: the context's configuration judges it.
  ConnectionState from_context;
  // The copy lives on this function's stack, which is enough because `state` is not used after the
  // return. The failure record is a shared pointer, so what is recorded still reaches the
  // configuration.
  if (state == nullptr && ssl != nullptr) {
    const auto* shared = static_cast<const ContextState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
    if (shared != nullptr && shared->client) {
      from_context.verify_peer = shared->client->verify_peer;
      from_context.failure = shared->client->failure;
      state = &from_context;
    }
  }
  // Without a verifier the peer is refused; there is no falling back to OpenSSL's own checks.
  if (state == nullptr || !state->verify_peer) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  // The chain as the peer sent it: the leaf and what followed it.
  std::vector<base::Bytes> raw;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  auto add = [&raw](X509* cert) {
    unsigned char* der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released
    // with OPENSSL_free after copying.
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return false;
    raw.emplace_back(der, der + len);
    OPENSSL_free(der);
    return true;
  };
  bool ok = true;
  // The untrusted list normally starts with the leaf, which is then added by the loop below. Only
  // when it does not is the leaf put in front. So a sent list of leaf and CA gives two entries,
  // not three, and the verifier can rely on the leaf being first.
  if (sent == nullptr || sk_X509_num(sent) == 0 || X509_cmp(sk_X509_value(sent, 0), leaf) != 0) ok = leaf != nullptr && add(leaf);
  for (int i = 0; ok && sent != nullptr && i < sk_X509_num(sent); ++i) ok = add(sk_X509_value(sent, i));
  // A certificate that cannot be encoded counts as a refusal, so the verifier never sees a
  // shortened chain.
  base::Error err = ok ? state->verify_peer(raw) : base::Error("tlsconfigstore: encoding the peer's certificates failed");
  if (err) {
    state->failure->Record(err);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// The server's choice among the client's protocols, in the server's order; a client that offers
// protocols but none of ours is refused.
int SelectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  ConnectionState* state = StateOf(ssl);
  if (state == nullptr) return SSL_TLSEXT_ERR_ALERT_FATAL;
  // The outer loop runs over our names, so our order decides and not the client's. The client's
  // list is walked anew for each: with 02 "h2" 08 "http/1.1", `at` goes from 0 to 3 to 12.
  for (const std::string& want : state->next_protos) {
    for (unsigned int at = 0; at < inlen;) {
      const unsigned int len = in[at];
      // A length byte that points past the end stops the walk before anything outside the buffer
      // is compared.
      if (at + 1 + len > inlen) break;
      if (len == want.size() && std::memcmp(in + at + 1, want.data(), len) == 0) {
        *out = in + at + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      at += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The host name of a client hello's server-name extension (RFC 6066), or empty.
std::string HelloServerName(SSL* ssl) {
  const unsigned char* ext = nullptr;
  std::size_t len = 0;
  // OpenSSL offers this lookup only during the client hello callback. The returned bytes belong to
  // OpenSSL, so the name is copied out below.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &len) != 1 || len < 2) return "";
  // The first two bytes give the list's length and must match the rest exactly. For
  // "backend.example", 15 bytes, the entry takes 1 + 2 + 15 = 18, so the list says 18 and the
  // extension has 20.
  std::size_t list = (std::size_t{ext[0]} << 8) | ext[1];
  if (list + 2 != len) return "";
  for (std::size_t at = 2; at + 3 <= len;) {
    const unsigned char type = ext[at];
    const std::size_t n = (std::size_t{ext[at + 1]} << 8) | ext[at + 2];
    if (at + 3 + n > len) return "";
    if (type == TLSEXT_NAMETYPE_host_name) return std::string(reinterpret_cast<const char*>(ext + at + 3), n);
    at += 3 + n;
  }
  return "";
}

// The order matters: chain certificates attach to the current certificate, so the leaf goes in
// first, and the key comes last so that OpenSSL can match it against the leaf. OpenSSL takes
// references of its own, so the X509Ptr objects may release theirs.
base::Error UseChain(SSL* ssl, const std::vector<crypto::Certificate>& chain, const crypto::DelegatedKey* key) {
  if (chain.empty()) return base::Error("tlsconfigstore: no certificate to present");
  if (key == nullptr) return base::Error("tlsconfigstore: a certificate without its key");
  X509Ptr leaf = ToX509(chain.front());
  if (leaf == nullptr || SSL_use_certificate(ssl, leaf.get()) != 1) return OpenSslError("using the certificate");
  for (std::size_t i = 1; i < chain.size(); ++i) {
    X509Ptr next = ToX509(chain[i]);
    if (next == nullptr || SSL_add1_chain_cert(ssl, next.get()) != 1) return OpenSslError("using the chain");
  }
  if (SSL_use_PrivateKey(ssl, key->get()) != 1) return OpenSslError("using the key");
  return base::Error();
}

base::Error Apply(SSL* ssl, const ServerConnectionConfig& config) {
  if (SSL_set_min_proto_version(ssl, config.min_version) != 1 || SSL_set_max_proto_version(ssl, config.max_version) != 1) {
    return OpenSslError("setting the versions");
  }
  if (base::Error err = UseChain(ssl, config.certificate_chain, config.private_key.get())) return err;
  switch (config.client_auth) {
    case ClientAuth::kNone: SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr); break;
    // A client without a certificate gets through, and VerifyPeer is not called for it. One that
    // sends a certificate is still judged.
    case ClientAuth::kRequest: SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr); break;
    case ClientAuth::kRequireAny: SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr); break;
  }
  std::string ciphers;
  for (std::uint16_t id : config.cipher_suites) {
    const char* name = CipherName(id);
    if (name == nullptr) continue;
    if (!ciphers.empty()) ciphers += ':';
    ciphers += name;
  }
  // If no suite is known by name, OpenSSL's default list stays in force. The list affects TLS 1.2
  // and below; TLS 1.3 suites are not touched.
  if (!ciphers.empty()) {
    if (SSL_set_cipher_list(ssl, ciphers.c_str()) != 1) return OpenSslError("setting the cipher suites");
    // Without this option the client's order would decide among the common suites.
    SSL_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  // Two settings are needed: the option stops TLS 1.2 tickets, the count of 0 those of TLS 1.3. A
  // resumed session would skip the certificate exchange and with it the verifier.
  SSL_set_options(ssl, SSL_OP_NO_TICKET);
  SSL_set_num_tickets(ssl, 0);
  return base::Error();
}

// Runs before OpenSSL picks version, suite, protocol or certificate, which is why a configuration
// can still be applied here. A returned error ends the handshake with the internal-error alert set
// below.
int OnClientHello(SSL* ssl, int* alert, void* arg) {
  auto* shared = static_cast<ContextState*>(arg);
  ConnectionState* state = StateOf(ssl);
  // A second hello after a HelloRetryRequest keeps the configuration of the first.
  if (state != nullptr && state->configured) return SSL_CLIENT_HELLO_SUCCESS;
  if (state == nullptr) {
    // NewConnection gives no state to server connections, so it is created here and owned by the
    // SSL from then on. Its own failure record makes sure that an error in fetching the
    // configuration has a place to go.
    state = new ConnectionState();
    state->failure = std::make_shared<HandshakeFailure>();
    SSL_set_ex_data(ssl, ConnectionIndex(), state);
  }
  *alert = SSL_AD_INTERNAL_ERROR;
  // Called synchronously, so the handshake and its thread wait until the configuration is there.
  base::Result<ServerConnectionConfig> config = shared->config_for_client(ClientHelloInfo{HelloServerName(ssl)});
  if (!config) {
    state->failure->Record(config.error());
    return SSL_CLIENT_HELLO_ERROR;
  }
  // From here on HandshakeError reports from the configuration's record. If it has none, the one
  // created above stays, so the record is not null.
  if (config->failure != nullptr) state->failure = config->failure;
  state->verify_peer = config->verify_peer;
  state->next_protos = config->next_protos;
  if (base::Error err = Apply(ssl, *config)) {
    state->failure->Record(err);
    return SSL_CLIENT_HELLO_ERROR;
  }
  // Set only after everything was applied. Applying twice would append the chain certificates a
  // second time, as UseChain does not clear them.
  state->configured = true;
  return SSL_CLIENT_HELLO_SUCCESS;
}

// The settings both roles share.
base::Error Common(SSL_CTX* ctx, ContextState* state) {
  // Takes ownership of `state` in either case: on success the context frees it, on failure it is
  // deleted here. Callers must not free it, nor use it after an error.
  if (SSL_CTX_set_ex_data(ctx, ContextIndex(), state) != 1) {
    delete state;
    return OpenSslError("keeping the configuration");
  }
  // No sessions are kept, so a peer cannot resume one and thereby avoid the verifier.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_cert_verify_callback(ctx, &VerifyPeer, nullptr);
  return base::Error();
}

}  // namespace

void HandshakeFailure::Record(base::Error err) {
  std::lock_guard lock(mu_);
  // The first error wins, since later ones are often just consequences of it. The lock allows
  // recording and reading from different threads.
  if (!err_) err_ = std::move(err);
}

base::Error HandshakeFailure::Get() const {
  std::lock_guard lock(mu_);
  return err_;
}

// Drops one reference; connections still open keep the SSL_CTX and its state alive.
TLSContext::~TLSContext() { SSL_CTX_free(ctx_); }

// The caller owns the returned SSL and must free it. Connections of a server context leave here
// without state and get it in OnClientHello.
base::Result<ssl_st*> TLSContext::NewConnection() const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return base::Fail(OpenSslError("new connection"));
  const auto* shared = static_cast<const ContextState*>(SSL_CTX_get_ex_data(ctx_, ContextIndex()));
  if (shared != nullptr && shared->client) {
    const ClientTLSConfig& config = *shared->client;
    auto* state = new ConnectionState();
    state->verify_peer = config.verify_peer;
    state->next_protos = config.next_protos;
    state->failure = config.failure;
    SSL_set_ex_data(ssl, ConnectionIndex(), state);
    if (!config.server_name.empty() && !IsIpLiteral(config.server_name) &&
        SSL_set_tlsext_host_name(ssl, config.server_name.c_str()) != 1) {
      // Also deletes the state, which the SSL already owns at this point.
      SSL_free(ssl);
      return base::Fail(OpenSslError("setting the server name"));
    }
  }
  return ssl;
}

// An empty error does not mean success: a handshake that OpenSSL ended by itself records nothing
// here.
base::Error TLSContext::HandshakeError(const ssl_st* ssl) {
  const ConnectionState* state = StateOf(ssl);
  return state != nullptr && state->failure != nullptr ? state->failure->Get() : base::Error();
}

base::Result<std::shared_ptr<TLSContext>> NewClientContext(const ClientTLSConfig& config) {
  // Both are checked up front because VerifyPeer needs the one to accept anybody and writes to the
  // other without a null check.
  if (!config.verify_peer) return base::Fail(base::Error("tlsconfigstore: a client configuration without verifier"));
  if (config.failure == nullptr) return base::Fail(base::Error("tlsconfigstore: a client configuration without failure record"));
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return base::Fail(OpenSslError("new client context"));
  // From here the wrapper owns `raw`, so the early returns below free the context together with
  // its state.
  std::shared_ptr<TLSContext> context(new TLSContext(raw));
  auto* state = new ContextState();
  state->client = config;
  if (base::Error err = Common(raw, state)) return base::Fail(err);
  // With SSL_VERIFY_NONE a client would continue even after VerifyPeer returned 0.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(raw, config.min_version) != 1 ||
      SSL_CTX_set_max_proto_version(raw, config.max_version) != 1) {
    return base::Fail(OpenSslError("setting the versions"));
  }
  const std::string alpn = AlpnWire(config.next_protos);
  // Unlike its neighbours, this function returns 0 on success.
  if (!alpn.empty() &&
      SSL_CTX_set_alpn_protos(raw, reinterpret_cast<const unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size())) != 0) {
    return base::Fail(OpenSslError("setting the application protocols"));
  }
  // An empty chain is valid: the client then answers a certificate request without a certificate.
  if (!config.certificate_chain.empty()) {
    if (config.private_key == nullptr) return base::Fail(base::Error("tlsconfigstore: a certificate without its key"));
    X509Ptr leaf = ToX509(config.certificate_chain.front());
    if (leaf == nullptr || SSL_CTX_use_certificate(raw, leaf.get()) != 1) return base::Fail(OpenSslError("using the certificate"));
    for (std::size_t i = 1; i < config.certificate_chain.size(); ++i) {
      X509Ptr next = ToX509(config.certificate_chain[i]);
      if (next == nullptr || SSL_CTX_add1_chain_cert(raw, next.get()) != 1) return base::Fail(OpenSslError("using the chain"));
    }
    if (SSL_CTX_use_PrivateKey(raw, config.private_key->get()) != 1) return base::Fail(OpenSslError("using the key"));
  }
  return context;
}

// Sets up a context that the caller owns and that is not freed here. Application protocols and
// server name of the configuration are not applied, so they remain the caller's business. After an
// error past Common the context is partly set up and already carries the state, so a further
// attempt on it is refused.
base::Error ApplyClientConfig(ssl_ctx_st* ctx, const ClientTLSConfig& config) {
  if (!config.verify_peer) return base::Error("tlsconfigstore: a client configuration without verifier");
  if (config.failure == nullptr) return base::Error("tlsconfigstore: a client configuration without failure record");
  // OpenSSL does not free the old value when a slot is overwritten, so a second configuration
  // would leak the first.
  if (SSL_CTX_get_ex_data(ctx, ContextIndex()) != nullptr) {
    return base::Error("tlsconfigstore: the context already carries a configuration");
  }
  auto* state = new ContextState();
  state->client = config;
  if (base::Error err = Common(ctx, state)) return err;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(ctx, config.min_version) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, config.max_version) != 1) {
    return OpenSslError("setting the versions");
  }
  if (!config.certificate_chain.empty()) {
    if (config.private_key == nullptr) return base::Error("tlsconfigstore: a certificate without its key");
    X509Ptr leaf = ToX509(config.certificate_chain.front());
    if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return OpenSslError("using the certificate");
    // The caller's context may already hold intermediates of its own, which would otherwise be
    // sent along with the new leaf.
    SSL_CTX_clear_chain_certs(ctx);
    for (std::size_t i = 1; i < config.certificate_chain.size(); ++i) {
      X509Ptr next = ToX509(config.certificate_chain[i]);
      if (next == nullptr || SSL_CTX_add1_chain_cert(ctx, next.get()) != 1) return OpenSslError("using the chain");
    }
    if (SSL_CTX_use_PrivateKey(ctx, config.private_key->get()) != 1) return OpenSslError("using the key");
  }
  return base::Error();
}

base::Result<std::shared_ptr<TLSContext>> NewServerContext(const ServerTLSConfig& config) {
  if (!config.get_config_for_client) return base::Fail(base::Error("tlsconfigstore: a server configuration without its callback"));
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return base::Fail(OpenSslError("new server context"));
  std::shared_ptr<TLSContext> context(new TLSContext(raw));
  auto* state = new ContextState();
  state->config_for_client = config.get_config_for_client;
  if (base::Error err = Common(raw, state)) return base::Fail(err);
  SSL_CTX_set_num_tickets(raw, 0);
  // The raw pointer stays valid for every connection, since the context owns the state and each
  // SSL holds a reference to the context.
  SSL_CTX_set_client_hello_cb(raw, &OnClientHello, state);
  // OpenSSL calls this only for clients that send the ALPN extension; a client without it is not
  // turned away on that account.
  SSL_CTX_set_alpn_select_cb(raw, &SelectAlpn, nullptr);
  return context;
}

}  // namespace cloud::transport::ssa::tlsconfigstore
