// TLS configurations chosen by the second-generation secure session agent, and the OpenSSL
// contexts made from them.
//
// A configuration holds what one handshake needs: the agent's certificate chain with a private
// key whose signatures the agent makes, the peer verifier that has the agent judge the peer's
// chain, version bounds, cipher suites and the one application protocol "h2". The OpenSSL
// context made from it asks for the peer's certificate (SSL_VERIFY_PEER) and replaces OpenSSL's
// chain and name checks by the verifier (SSL_CTX_set_cert_verify_callback): the connection goes
// on only when the verifier accepts. Session caches and tickets are off.
//
// Configurations are plain values. A context may make several connections, one after another or
// at once, but the agent stream inside a configuration serves one handshake at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/transport/ssa/certverifier/certverifier.h"
#include "cloud/transport/ssa/tlsconfigstore/answer.h"
#include "crypto/delegated_key.h"
#include "crypto/x509.h"

struct ssl_ctx_st;
struct ssl_st;

namespace cloud::transport::ssa::tlsconfigstore {

// The first failure that a configuration's callbacks (signer, verifier, per-hello lookup) met
// during one handshake: the reason behind the TLS stack's own, less telling error. Any thread.
class HandshakeFailure {
 public:
  // Keeps `err` unless a failure is already kept.
  void Record(base::Error err);
  base::Error Get() const;

 private:
  mutable std::mutex mu_;
  base::Error err_;  // guarded by mu_
};

// A client configuration.
struct ClientTLSConfig {
  // Sent as the TLS server name (unless it is an IP address, which TLS does not allow there) and
  // handed to the agent with the server's chain.
  std::string server_name;
  int min_version = kVersionTLS12;
  int max_version = kVersionTLS13;
  std::vector<std::string> next_protos{"h2"};
  // Leaf first; empty: no client certificate (then private_key is null).
  std::vector<crypto::Certificate> certificate_chain;
  std::shared_ptr<const crypto::DelegatedKey> private_key;
  // Judges the server's chain; required.
  certverifier::PeerVerifier verify_peer;
  // Where the callbacks record what went wrong; never null.
  std::shared_ptr<HandshakeFailure> failure = std::make_shared<HandshakeFailure>();
};

// What a TLS server asks of a client's certificate.
enum class ClientAuth {
  kNone,        // no certificate is requested
  kRequest,     // a certificate is requested, not required; one that comes is judged
  kRequireAny,  // a certificate is required, and judged by the verifier alone
};

// The configuration of one incoming connection.
struct ServerConnectionConfig {
  // Leaf first; never empty.
  std::vector<crypto::Certificate> certificate_chain;
  std::shared_ptr<const crypto::DelegatedKey> private_key;
  certverifier::PeerVerifier verify_peer;
  ClientAuth client_auth = ClientAuth::kRequireAny;
  // TLS 1.2 cipher suite identifiers, in the server's order of preference; empty: OpenSSL's
  // defaults. TLS 1.3 suites are OpenSSL's defaults.
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::string> next_protos{"h2"};
  int min_version = kVersionTLS12;
  int max_version = kVersionTLS13;
  std::shared_ptr<HandshakeFailure> failure = std::make_shared<HandshakeFailure>();
};

// What the server knows of a client when it chooses the configuration: the name it asked for
// (empty when its hello named none).
struct ClientHelloInfo {
  std::string server_name;
};

// Returns the configuration for one connection, or an error, which ends the handshake.
using ConfigForClient = std::function<base::Result<ServerConnectionConfig>(const ClientHelloInfo&)>;

// A server configuration: only the per-hello choice.
struct ServerTLSConfig {
  ConfigForClient get_config_for_client;
};

// An OpenSSL context made from a configuration. Immutable; any thread.
class TLSContext {
 public:
  ~TLSContext();
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;

  // The context, for the TLS calls of the caller; it lives as long as this object.
  ssl_ctx_st* get() const { return ctx_; }

  // A new connection in the context's role (for clients with the server name set), not yet
  // bound to a transport: the caller sets its BIO or file descriptor and runs the handshake.
  // The caller frees it with SSL_free.
  base::Result<ssl_st*> NewConnection() const;

  // After a handshake of a connection of this package failed: the failure its callbacks met,
  // or none when the TLS stack failed on its own.
  static base::Error HandshakeError(const ssl_st* ssl);

 private:
  friend base::Result<std::shared_ptr<TLSContext>> NewClientContext(const ClientTLSConfig&);
  friend base::Result<std::shared_ptr<TLSContext>> NewServerContext(const ServerTLSConfig&);
  explicit TLSContext(ssl_ctx_st* ctx) : ctx_(ctx) {}

  ssl_ctx_st* ctx_;  // owned; what its callbacks read hangs on it and goes with it
};

// The context for a client configuration. Fails for a configuration without verifier, with a
// chain but no key, or with versions OpenSSL refuses.
base::Result<std::shared_ptr<TLSContext>> NewClientContext(const ClientTLSConfig& config);

// Applies a client configuration to a context that another TLS client made and uses for one
// connection (libcurl's, from its TLS-context hook): the versions, the certificate chain with
// its key, and the verifier in place of OpenSSL's chain and name checks; session caches and
// tickets off. The client keeps its own server name and application protocols. The context
// keeps a copy of the configuration (its agent stream included) until it is freed. Fails as
// NewClientContext does.
base::Error ApplyClientConfig(ssl_ctx_st* ctx, const ClientTLSConfig& config);

// The context for a server configuration: each client hello calls get_config_for_client with
// the hello's server name and applies the answer to that connection.
base::Result<std::shared_ptr<TLSContext>> NewServerContext(const ServerTLSConfig& config);

}  // namespace cloud::transport::ssa::tlsconfigstore
