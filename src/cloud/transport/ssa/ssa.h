// The application's entry to the secure session agent, a local service that carries out TLS on
// the application's behalf: transport credentials whose handshakes go through the agent, in the
// legacy protocol (the agent runs the whole handshake) or the second generation (the agent gives
// the TLS configuration, signs with the key it keeps and judges the peer's chain; the handshake
// runs here).
//
// Options are the caller's; credentials copy what they need. Credentials are read-only after
// creation apart from OverrideServerName, which callers use before sharing them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/ssa/fallback/fallback.h"
#include "cloud/transport/ssa/proto/ssa.pb.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/record/record.h"
#include "cloud/transport/ssa/stream/stream.h"
#include "cloud/transport/ssa/tlsconfigstore/tls_config.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"
#include "crypto/keys.h"
#include "crypto/x509.h"

namespace grpc {
class ChannelCredentials;
}
struct ssl_ctx_st;

namespace cloud::transport::ssa {

// An identity an application asserts or a server may prove.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual std::string Name() const = 0;
  virtual std::map<std::string, std::string> Attributes() const = 0;
};

// The kinds of identity the agent knows by name.
class spiffeID final : public Identity {
 public:
  explicit spiffeID(std::string id) : id_(std::move(id)) {}
  std::string Name() const override { return id_; }
  std::map<std::string, std::string> Attributes() const override { return {}; }

 private:
  std::string id_;
};
class hostname final : public Identity {
 public:
  explicit hostname(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::map<std::string, std::string> Attributes() const override { return {}; }

 private:
  std::string name_;
};
class uid final : public Identity {
 public:
  explicit uid(std::string id) : id_(std::move(id)) {}
  std::string Name() const override { return id_; }
  std::map<std::string, std::string> Attributes() const override { return {}; }

 private:
  std::string id_;
};
// An identity known only by its attributes.
class UnspecifiedID final : public Identity {
 public:
  explicit UnspecifiedID(std::map<std::string, std::string> attr) : Attr(std::move(attr)) {}
  std::string Name() const override { return ""; }
  std::map<std::string, std::string> Attributes() const override { return Attr; }
  std::map<std::string, std::string> Attr;
};

using IdentityPtr = std::shared_ptr<const Identity>;

// How the agent judges peer chains; 1 to 7 name the agent's modes, any other value means 0.
using VerificationModeType = int;

// The TLS settings of a fallback dial: what the connection to the fallback server trusts and
// presents.
struct TLSDialer {
  // PEM roots trusted for the server; unset: the system's.
  std::optional<std::string> RootCAs;
  // Presented when the server asks (leaf first), with the leaf's key; empty: none.
  std::vector<crypto::Certificate> Certificates;
  std::shared_ptr<const crypto::PrivateKey> Key;
};

// Where a dial goes when the agent path fails: ServerAddr ("host:port") with Dialer's settings.
struct FallbackDialer {
  std::shared_ptr<const TLSDialer> Dialer;
  std::string ServerAddr;
};

struct FallbackOptions {
  // The gRPC handshake's fallback.
  fallback::ClientHandshake FallbackClientHandshakeFunc;
  // The dial function's fallback; ignored without Dialer or with an empty ServerAddr.
  std::shared_ptr<const ssa::FallbackDialer> FallbackDialer;
};

struct ClientOptions {
  // Identities the server may prove (legacy handshake only; converted and checked in v2 mode).
  std::vector<IdentityPtr> TargetIdentities;
  IdentityPtr LocalIdentity;
  // The agent's address (host:port or any gRPC target).
  std::string SSAAddress;
  // The security of the connection to the agent (second generation only); null: plaintext.
  std::shared_ptr<::grpc::ChannelCredentials> TransportCreds;
  std::shared_ptr<record::TicketWaitGroup> EnsureProcessSessionTickets;
  bool EnableLegacyMode = false;
  VerificationModeType VerificationMode = 0;
  std::shared_ptr<FallbackOptions> FallbackOpts;
  stream::StreamFactory GetSSAStream;
  std::string ServerAuthorizationPolicy;
};

// The agent's message for `id`: none for none, "unrecognized identity type" for a kind other
// than the four above.
base::Result<std::optional<::ssa::proto::Identity>> toProtoIdentity(const IdentityPtr& id);
base::Result<std::optional<::ssa::proto::v2::Identity>> toV2ProtoIdentity(const IdentityPtr& id);

// The agent's verification mode for `mode`.
::ssa::proto::v2::ValidatePeerCertificateChainReq::VerificationMode getVerificationMode(VerificationModeType mode);

// Client credentials of the generation the options choose; "nil client options" for none.
base::Result<std::unique_ptr<fallback::TransportCredentials>> NewClientCreds(const ClientOptions* opts);

// gRPC channel credentials whose handshakes `creds` carry out. The installed gRPC runtime
// cannot plug a handshake of its own into a channel, nor take a private key that stays with the
// agent, so this always fails with "ssa: agent-backed gRPC credentials are not supported by
// this runtime"; callers then keep ordinary TLS.
base::Result<std::shared_ptr<::grpc::ChannelCredentials>> NewChannelCredentials(const fallback::TransportCredentials& creds);

struct TLSClientConfigOptions {
  std::string ServerName;
};

// Makes TLS client configurations with the second-generation agent, for any TLS client.
class TLSClientConfigFactory {
 public:
  struct Fields {
    std::string ssav2Address;
    std::shared_ptr<::grpc::ChannelCredentials> transportCreds;
    std::shared_ptr<const tokenmanager::AccessTokenManager> tokenManager;
    ::ssa::proto::v2::ValidatePeerCertificateChainReq::VerificationMode verificationMode{};
    std::string serverAuthorizationPolicy;
    stream::StreamFactory getStream;
    std::optional<::ssa::proto::v2::Identity> localIdentity;
  };
  explicit TLSClientConfigFactory(Fields f) : f_(std::move(f)) {}
  // A configuration for the server name of `opts` (empty when `opts` is null), over a new stream
  // to the agent that lives until `ctx` ends.
  base::Result<tlsconfigstore::ClientTLSConfig> Build(const base::ContextPtr& ctx,
                                                      const TLSClientConfigOptions* opts) const;
  const Fields& fields() const { return f_; }

 private:
  Fields f_;
};

// "opts must be non-nil" for none, "NewTLSClientConfigFactory only supports SSAv2" in legacy
// mode. Without SSA_ACCESS_TOKEN the factory sends no token (the reason is logged).
base::Result<std::unique_ptr<TLSClientConfigFactory>> NewTLSClientConfigFactory(const ClientOptions* opts);

// What an HTTP transport does for one dial of a NewSSADialTLSContextFunc function. A dial does
// not hand back a connection (libcurl cannot send over one made elsewhere): it drives the
// transport's attempts at sending the request, whose new TLS connections `configure` sets up
// with the agent's configuration, and the fallback.
class DialDriver {
 public:
  virtual ~DialDriver() = default;
  // Sets up the OpenSSL context (an SSL_CTX) of one new connection for `address` ("host:port");
  // an error aborts that connection's handshake. Safe to call from any thread, also after the
  // dial returned (it then fails).
  using ConfigureTLS = std::function<base::Error(const std::string& address, ssl_ctx_st* ssl_ctx)>;
  struct Outcome {
    base::Error err;
    // The attempt failed before any byte of the request went out, so it may be made again.
    bool sent_nothing = false;
    // The server's certificate was refused (its chain, or the name asked for): another attempt
    // would meet the same certificate.
    bool certificate_refused = false;
  };
  // Sends the request once, over a reused connection or a new one that `configure` sets up.
  virtual Outcome Attempt(ConfigureTLS configure) = 0;
  // Sends the request once to `server_addr` instead, with `dialer`'s TLS settings, under the
  // caller's own context.
  virtual base::Error Fallback(const TLSDialer& dialer, const std::string& server_addr) = 0;
};

// A dial through the agent for a request to `address` ("host:port") on `network`: none when the
// request was answered (by the agent path or the fallback), else the error.
using DialTLSContextFunc = std::function<base::Error(const base::ContextPtr& ctx, const std::string& network,
                                                     const std::string& address, DialDriver& driver)>;

// The dial function of HTTP transports. Each call makes a factory (so SSA_ACCESS_TOKEN is read
// at each dial), names the server by the address's host part (the whole address when it has no
// port), and runs attempts under the retry loop within SSA_TIMEOUT: an attempt is repeated only
// when it failed before sending anything. When the agent path fails, the options' fallback
// dialer (with a ServerAddr) takes the request; a failing fallback reads "error fallback to %s:
// %v; SSA error: %w" with the agent path's error as cause. `opts` is read at every call; null
// answers every dial with "opts must be non-nil".
DialTLSContextFunc NewSSADialTLSContextFunc(std::shared_ptr<const ClientOptions> opts);

}  // namespace cloud::transport::ssa
