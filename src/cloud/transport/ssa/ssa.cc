/*
 * Turns the client's options into the parts that set up TLS through the agent. Legacy credentials
 * run a whole handshake through a handshaker on the cached agent connection; otherwise the options
 * are converted and handed to the v2 credentials or to a factory that builds a TLS configuration
 * per call. The dial function at the end joins the pieces: each attempt lets the driver connect,
 * has the factory configure that connection, and collects the agent's errors in state shared with
 * the callbacks. The retry loop and the fallback then act on what the attempt left behind.
 */
#include "cloud/transport/ssa/ssa.h"

#include <mutex>

#include "base/context.h"
#include "base/format.h"
#include "cloud/transport/ssa/authinfo/authinfo.h"
#include "cloud/transport/ssa/grpclog/grpclog.h"
#include "cloud/transport/ssa/handshaker/handshaker.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/transport/ssa/service/service.h"
#include "cloud/transport/ssa/v2/v2.h"

namespace cloud::transport::ssa {
namespace {

namespace pb = ::ssa::proto;

// One body serves the identity messages of both protocol generations, which have the same setters.
// The concrete class of the identity picks the field that is filled.
template <class Message>
base::Result<std::optional<Message>> ToIdentity(const IdentityPtr& id) {
  // No identity is a valid choice and gives an empty optional, not an error; callers must tell the
  // two apart.
  if (!id) return std::optional<Message>();
  Message m;
  if (dynamic_cast<const spiffeID*>(id.get())) {
    m.set_spiffe_id(id->Name());
  } else if (dynamic_cast<const hostname*>(id.get())) {
    m.set_hostname(id->Name());
  } else if (dynamic_cast<const uid*>(id.get())) {
    m.set_uid(id->Name());
  } else if (const auto* u = dynamic_cast<const UnspecifiedID*>(id.get())) {
    for (const auto& [k, v] : u->Attr) (*m.mutable_attributes())[k] = v;
  } else {
    // A class derived elsewhere is refused here, so a new identity type needs a branch above.
    return base::Fail(base::Error("unrecognized identity type"));
  }
  return std::optional<Message>(std::move(m));
}

// What a legacy session is, for the handshake's caller.
class LegacyAuthInfo final : public fallback::AuthInfo {
 public:
  explicit LegacyAuthInfo(std::shared_ptr<const authinfo::SSAAuthInfo> info) : info_(std::move(info)) {}
  std::string AuthType() const override { return info_->AuthType(); }
  const authinfo::SSAAuthInfo& info() const { return *info_; }

 private:
  std::shared_ptr<const authinfo::SSAAuthInfo> info_;
};

// Legacy transport credentials: the agent runs the TLS 1.3 handshake over the caller's connection.
class ssaTransportCreds final : public fallback::TransportCredentials {
 public:
  fallback::ProtocolInfo info;
  pb::TLSVersion minTLSVersion = pb::TLS1_3;
  pb::TLSVersion maxTLSVersion = pb::TLS1_3;
  // Null leaves the handshaker options' own suite list untouched. The list is constant, which lets
  // clones share it.
  std::shared_ptr<const std::vector<pb::Ciphersuite>> tlsCiphersuites;
  // The client handshake reads this single identity; the server handshake reads the list below
  // instead.
  std::optional<pb::Identity> localIdentity;
  std::optional<std::vector<pb::Identity>> localIdentities;
  std::optional<std::vector<pb::Identity>> targetIdentities;
  bool isClient = false;
  std::string ssaAddr;
  std::shared_ptr<record::TicketWaitGroup> ensureProcessSessionTickets;

  base::Result<fallback::HandshakeResult> ClientHandshake(const base::ContextPtr& ctx, const std::string& authority,
                                                          std::unique_ptr<netconn::Conn> conn) override {
    // One class serves both directions, so the wrong call is refused before anything is dialled.
    if (!isClient) return base::Fail(base::Error("client handshake called using server transport credentials"));
    auto [cctx, cancel] = base::WithCancel(ctx);
    base::CancelOnReturn cancel_on_return{cancel};
    // Null credentials select the plaintext connection to the agent. It comes from the
    // process-wide cache, so a failed handshake does not close it.
    auto channel = service::Dial(cctx, ssaAddr, nullptr);
    if (!channel) {
      grpclog::Infof("Failed to connect to SSA: %v", channel.error());
      return base::Fail(channel.error());
    }
    handshaker::ClientHandshakerOptions opts;
    opts.MinTLSVersion = minTLSVersion;
    opts.MaxTLSVersion = maxTLSVersion;
    if (tlsCiphersuites) opts.TLSCiphersuites = *tlsCiphersuites;
    if (targetIdentities) opts.TargetIdentities = *targetIdentities;
    opts.LocalIdentity = localIdentity;
    opts.TargetName = authority;
    opts.EnsureProcessSessionTickets = ensureProcessSessionTickets;
    // The caller's connection moves into the handshaker here; from then on the failure path closes
    // it through the handshaker and must not touch conn.
    auto hs = handshaker::NewClientHandshaker(cctx, *channel, std::move(conn), ssaAddr, std::move(opts));
    if (!hs) {
      grpclog::Infof("Call to handshaker.NewClientHandshaker failed: %v", hs.error());
      return base::Fail(hs.error());
    }
    // The caller's context covers the dial and the making of the handshaker, while the handshake
    // call itself is given a background context.
    return Finish((*hs)->ClientHandshake(base::Background()), **hs);
  }

  base::Result<fallback::HandshakeResult> ServerHandshake(std::unique_ptr<netconn::Conn> conn) override {
    if (isClient) return base::Fail(base::Error("server handshake called using client transport credentials"));
    // A server handshake gets no context from its caller, so the dial and the making of the
    // handshaker run under this 30-second one.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
    base::CancelOnReturn cancel_on_return{cancel};
    auto channel = service::Dial(ctx, ssaAddr, nullptr);
    if (!channel) {
      grpclog::Infof("Failed to connect to SSA: %v", channel.error());
      return base::Fail(channel.error());
    }
    handshaker::ServerHandshakerOptions opts;
    opts.MinTLSVersion = minTLSVersion;
    opts.MaxTLSVersion = maxTLSVersion;
    if (tlsCiphersuites) opts.TLSCiphersuites = *tlsCiphersuites;
    if (localIdentities) opts.LocalIdentities = *localIdentities;
    auto hs = handshaker::NewServerHandshaker(ctx, *channel, std::move(conn), ssaAddr, std::move(opts));
    if (!hs) {
      grpclog::Infof("Call to handshaker.NewServerHandshaker failed: %v", hs.error());
      return base::Fail(hs.error());
    }
    return Finish((*hs)->ServerHandshake(base::Background()), **hs);
  }

  fallback::ProtocolInfo Info() const override { return info; }

  // The cipher-suite list is shared; the identities are copied; the ticket wait group stays here.
  std::unique_ptr<fallback::TransportCredentials> Clone() const override {
    auto c = std::make_unique<ssaTransportCreds>();
    c->info = info;
    c->minTLSVersion = minTLSVersion;
    c->maxTLSVersion = maxTLSVersion;
    c->tlsCiphersuites = tlsCiphersuites;
    c->localIdentity = localIdentity;
    c->localIdentities = localIdentities;
    c->targetIdentities = targetIdentities;
    c->isClient = isClient;
    c->ssaAddr = ssaAddr;
    return c;
  }

  void OverrideServerName(const std::string& name) override { info.ServerName = name; }

 private:
  static base::Result<fallback::HandshakeResult> Finish(base::Result<handshaker::HandshakeResult> r,
                                                        handshaker::Handshaker& hs) {
    // A failed handshake closes the handshaker before returning. If closing fails as well, the
    // returned error carries both texts, with the handshake's first.
    if (!r) {
      grpclog::Infof("Handshake failed: %v", r.error());
      if (base::Error close_err = hs.Close()) {
        grpclog::Infof("Close failed unexpectedly: %v", r.error());
        return base::Fail(base::Errorf("%v: close unexpectedly failed: %v", r.error(), close_err));
      }
      return base::Fail(r.error());
    }
    // The legacy session details are wrapped so that the caller sees the same AuthInfo interface
    // as with other credentials.
    return fallback::HandshakeResult{std::move(r->conn), std::make_shared<LegacyAuthInfo>(std::move(r->auth_info))};
  }
};

}  // namespace

base::Result<std::optional<pb::Identity>> toProtoIdentity(const IdentityPtr& id) { return ToIdentity<pb::Identity>(id); }

base::Result<std::optional<pb::v2::Identity>> toV2ProtoIdentity(const IdentityPtr& id) {
  return ToIdentity<pb::v2::Identity>(id);
}

pb::v2::ValidatePeerCertificateChainReq::VerificationMode getVerificationMode(VerificationModeType mode) {
  // The cast relies on both enumerations using the same numbers from 1 to 7: mode 3 becomes the
  // message's value 3, while 0 or 8 becomes UNSPECIFIED.
  if (mode >= 1 && mode <= 7) return static_cast<pb::v2::ValidatePeerCertificateChainReq::VerificationMode>(mode);
  return pb::v2::ValidatePeerCertificateChainReq::UNSPECIFIED;
}

base::Result<std::unique_ptr<fallback::TransportCredentials>> NewClientCreds(const ClientOptions* opts) {
  if (opts == nullptr) return base::Fail(base::Error("nil client options"));
  std::vector<pb::Identity> targets;
  // The identities are converted before the mode is looked at, so an unrecognized type fails in
  // legacy mode and in v2 alike. Null entries in the list are dropped.
  for (const IdentityPtr& id : opts->TargetIdentities) {
    auto m = toProtoIdentity(id);
    if (!m) return base::Fail(m.error());
    if (*m) targets.push_back(std::move(**m));
  }
  auto local = toProtoIdentity(opts->LocalIdentity);
  if (!local) return base::Fail(local.error());

  // Legacy credentials are filled in field by field and contact nobody yet; the agent is first
  // dialled when a handshake starts.
  if (opts->EnableLegacyMode) {
    auto c = std::make_unique<ssaTransportCreds>();
    c->info.SecurityProtocol = "tls";
    c->tlsCiphersuites = std::make_shared<const std::vector<pb::Ciphersuite>>(
        std::vector<pb::Ciphersuite>{pb::AES_128_GCM_SHA256, pb::AES_256_GCM_SHA384, pb::CHACHA20_POLY1305_SHA256});
    c->localIdentity = std::move(*local);
    c->targetIdentities = std::move(targets);
    c->isClient = true;
    c->ssaAddr = opts->SSAAddress;
    c->ensureProcessSessionTickets = opts->EnsureProcessSessionTickets;
    return std::unique_ptr<fallback::TransportCredentials>(std::move(c));
  }
  const auto mode = getVerificationMode(opts->VerificationMode);
  // Stays empty when the options give no fallback handshake.
  fallback::ClientHandshake fallback_handshake;
  if (opts->FallbackOpts && opts->FallbackOpts->FallbackClientHandshakeFunc) {
    fallback_handshake = opts->FallbackOpts->FallbackClientHandshakeFunc;
  }
  auto local_v2 = toV2ProtoIdentity(opts->LocalIdentity);
  if (!local_v2) return base::Fail(local_v2.error());
  return std::unique_ptr<fallback::TransportCredentials>(v2::NewClientCreds(
      opts->SSAAddress, opts->TransportCreds, std::move(*local_v2), mode, std::move(fallback_handshake),
      opts->GetSSAStream, opts->ServerAuthorizationPolicy));
}

base::Result<std::shared_ptr<grpc::ChannelCredentials>> NewChannelCredentials(const fallback::TransportCredentials&) {
  // Fails for whatever credentials it is given, so callers must handle the error.
  return base::Fail(base::Error("ssa: agent-backed gRPC credentials are not supported by this runtime"));
}

base::Result<std::unique_ptr<TLSClientConfigFactory>> NewTLSClientConfigFactory(const ClientOptions* opts) {
  if (opts == nullptr) return base::Fail(base::Error("opts must be non-nil"));
  if (opts->EnableLegacyMode) return base::Fail(base::Error("NewTLSClientConfigFactory only supports SSAv2"));
  auto local = toV2ProtoIdentity(opts->LocalIdentity);
  if (!local) return base::Fail(local.error());
  TLSClientConfigFactory::Fields f;
  // Failing to get a token manager is not fatal: it is logged and the factory is made without one.
  if (auto manager = tokenmanager::NewSingleTokenAccessTokenManager()) {
    f.tokenManager = std::move(*manager);
  } else {
    grpclog::Infof("Access token manager not initialized: %v", manager.error());
  }
  f.ssav2Address = opts->SSAAddress;
  f.transportCreds = opts->TransportCreds;
  f.verificationMode = getVerificationMode(opts->VerificationMode);
  f.serverAuthorizationPolicy = opts->ServerAuthorizationPolicy;
  f.getStream = opts->GetSSAStream;
  f.localIdentity = std::move(*local);
  return std::make_unique<TLSClientConfigFactory>(std::move(f));
}

base::Result<tlsconfigstore::ClientTLSConfig> TLSClientConfigFactory::Build(const base::ContextPtr& ctx,
                                                                            const TLSClientConfigOptions* opts) const {
  // The factory's fields are only read, so one factory can build a configuration for each attempt.
  // Without options the server name is passed as an empty string.
  return v2::NewClientTLSConfig(ctx, f_.ssav2Address, f_.transportCreds, f_.tokenManager, f_.verificationMode,
                                opts ? opts->ServerName : std::string(), f_.serverAuthorizationPolicy, f_.getStream,
                                f_.localIdentity);
}

}  // namespace cloud::transport::ssa

namespace cloud::transport::ssa {
namespace {

// What the connections of one attempt met while the agent set them up.
struct AttemptState {
  // Guards both fields below, which the configuration callback writes and AgentError reads.
  std::mutex mu;
  base::Error config_err;  // the first failure of Build or of applying its answer
  // One entry for each configuration built, giving access to errors that appear only later, during
  // the handshake.
  std::vector<std::shared_ptr<tlsconfigstore::HandshakeFailure>> failures;

  // The reason the attempt failed on the agent's side, or none.
  base::Error AgentError() {
    std::lock_guard lock(mu);
    // A failure to build or apply the configuration comes before handshake failures. Among those,
    // the first recorded one that holds an error is returned.
    if (config_err) return config_err;
    for (const auto& f : failures) {
      if (base::Error err = f->Get()) return err;
    }
    return base::Error();
  }
};

// The fallback of a dial whose agent path failed with `err`.
base::Error DialFallback(const ClientOptions* opts, DialDriver& driver, base::Error err) {
  // Without a complete fallback, meaning a dialer and a server address, the agent's error goes
  // back unchanged.
  if (opts == nullptr || !opts->FallbackOpts) return err;
  const auto& dialer = opts->FallbackOpts->FallbackDialer;
  if (!dialer || !dialer->Dialer || dialer->ServerAddr.empty()) return err;
  grpclog::Infof("fall back to dial: %s", dialer->ServerAddr);
  base::Error fallback_err = driver.Fallback(*dialer->Dialer, dialer->ServerAddr);
  // A successful fallback makes the whole dial a success; the agent's error then survives only in
  // the log.
  if (!fallback_err) return base::Error();
  // The agent's error is wrapped with %w, so callers can still match it, while the fallback's
  // error is included as text.
  return base::Errorf("error fallback to %s: %v; SSA error: %w", dialer->ServerAddr, fallback_err, err);
}

}  // namespace

DialTLSContextFunc NewSSADialTLSContextFunc(std::shared_ptr<const ClientOptions> opts) {
  // Capturing the shared pointer keeps the options alive for as long as the returned function,
  // which may be called many times. Null options are no special case: making the factory fails,
  // and DialFallback returns that error.
  return [opts](const base::ContextPtr& ctx, const std::string&, const std::string& address,
                DialDriver& driver) -> base::Error {
    auto made = NewTLSClientConfigFactory(opts.get());
    if (!made) {
      grpclog::Infof("error creating SSA client config factory: %v", made.error());
      return DialFallback(opts.get(), driver, made.error());
    }
    // Shared because each attempt's callback holds the factory too.
    std::shared_ptr<const TLSClientConfigFactory> factory = std::move(*made);
    const std::string server_name = v2::HostPart(address);
    // One time-out spans all the attempts and the pauses between them; it does not start afresh
    // with each retry.
    auto timeout = base::WithTimeout(ctx, stream::GetSSATimeout());
    const base::ContextPtr timeout_ctx = timeout.first;
    base::CancelOnReturn cancel_on_return{timeout.second};

    // Run returns nothing, so the attempt leaves its outcome in these two variables. They are
    // captured by reference, which works because Run calls the attempt only before it returns.
    base::Error last;
    bool went_out = false;  // the last attempt failed after sending: not the agent path's failure
    retry::Run(timeout_ctx, [&]() -> base::Error {
      // Fresh for each attempt, so an agent error from an earlier try cannot be blamed for this
      // one.
      auto state = std::make_shared<AttemptState>();
      // Everything is captured by value, so the callback and the state stay valid for as long as
      // the driver keeps them.
      DialDriver::ConfigureTLS configure = [factory, state, server_name, tctx = timeout_ctx](const std::string&,
                                                                                 ssl_ctx_st* ssl_ctx) -> base::Error {
        const TLSClientConfigOptions build_opts{server_name};
        auto config = factory->Build(tctx, &build_opts);
        base::Error err;
        if (!config) {
          err = config.error();
          grpclog::Infof("error building SSA TLS config: %v", err);
        } else {
          {
            std::lock_guard lock(state->mu);
            // Recorded before the configuration is applied, so a failure in the handshake that
            // follows can be found by AgentError.
            state->failures.push_back(config->failure);
          }
          err = tlsconfigstore::ApplyClientConfig(ssl_ctx, *config);
        }
        if (err) {
          std::lock_guard lock(state->mu);
          // Only the first error is kept, since an attempt may configure more than one connection.
          if (!state->config_err) state->config_err = err;
        }
        return err;
      };
      DialDriver::Outcome outcome = driver.Attempt(std::move(configure));
      // Both results are cleared so that a success after failed attempts leaves no old error
      // behind.
      went_out = false;
      last = base::Error();
      if (!outcome.err) return base::Error();
      base::Error agent_err = state->AgentError();
      // The agent's own error says why the handshake broke, so it is preferred to the driver's,
      // which may show only the consequence.
      last = agent_err ? agent_err : outcome.err;
      if (!outcome.sent_nothing) {
        // The empty error returned next stops Run as a success would, but last stays set, and with
        // this flag it is returned without a fallback. Sending the request again elsewhere could
        // make the server act on it twice.
        went_out = true;
        return base::Error();  // ends the loop: the request may have reached the server
      }
      // The agent answered and the server's certificate was refused all the same: every attempt
      // would meet the same certificate, and spend the agent's time-out doing so.
      if (!agent_err && outcome.certificate_refused) return base::Error();
      // The only return that asks for another attempt; Run still stops if the retries are used up
      // or the time-out has passed.
      return last;
    });
    if (last && went_out) return last;
    // Reached after used-up retries, an ended context or a refused certificate, each with nothing
    // sent, so dialling the fallback cannot repeat a request.
    if (last) {
      grpclog::Infof("error dialing with SSA to %s: %v", address, last);
      return DialFallback(opts.get(), driver, last);
    }
    grpclog::Infof("success dialing MTLS to %s with SSA", address);
    return base::Error();
  };
}

}  // namespace cloud::transport::ssa
