/*
 * Drives one handshake by pumping bytes in turn between the peer connection and the agent's
 * stream, then builds a record connection and auth info from the agent's result. A factory checks
 * its arguments and fills a state object; ClientHandshake or ServerHandshake turns the stored
 * options into the opening request, and the state's SetUpSession and ProcessUntilDone do the rest.
 * The raw connection in that state also marks whether the handshake may still run: it moves into
 * the record connection near the end, and later calls find it null. The list of local identities
 * is shared too, and an answer can change which tokens later requests carry.
 */
#include "cloud/transport/ssa/handshaker/handshaker.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <string_view>

#include "base/eof.h"
#include "base/format.h"
#include "base/status/code.h"
#include "base/status/status.h"
#include "cloud/transport/ssa/grpclog/grpclog.h"
#include "cloud/transport/ssa/proto/ssa.grpc.pb.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace cloud::transport::ssa::handshaker {
namespace {

namespace pb = ::ssa::proto;

// The host of "host:port" ("[host]:port" for IPv6), or nullopt when the text does not split.
std::optional<std::string_view> SplitHost(std::string_view hostport) {
  // The last colon is the one before the port, so "[::1]:443" splits at index 5. Text without a
  // colon gives nullopt, and the caller then uses it whole.
  std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    std::size_t end = hostport.find(']');
    // The closing bracket must stand right before that colon: index 4 against 5 in "[::1]:443". A
    // bare "[::1]" has its last colon at index 2 and does not split.
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hostport.substr(1, end - 1);
  } else {
    host = hostport.substr(0, colon);
    // A colon left in the host means an unbracketed IPv6 address: "::1" would split into ":" and
    // "1", so it is refused here and the caller keeps it whole.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  // The port is checked for brackets only. It may be empty, so "host.test:" still yields
  // "host.test".
  if (hostport.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return host;
}

// The real-time equivalent of the context's deadline (the context may run on a fake clock).
std::optional<std::chrono::system_clock::time_point> RealDeadline(const base::ContextPtr& ctx) {
  // Carries over the time left, not the instant: a deadline 20 seconds ahead on the context's
  // clock becomes 20 seconds from now on the system clock, and one already past stays in the past.
  auto deadline = ctx->Deadline();
  if (!deadline) return std::nullopt;
  return std::chrono::system_clock::now() + (*deadline - ctx->clock()->Now());
}

// The code crosses over by number, so base::status::Code must use the same values as gRPC's status
// codes.
base::Error StatusError(const grpc::Status& status) {
  return base::status::Error(static_cast<base::status::Code>(status.error_code()), status.error_message());
}

// The client side of one "SetUpSession" call, cancelled when its context is.
class AgentStream {
 public:
  AgentStream(const base::ContextPtr& ctx, std::shared_ptr<grpc::Channel> channel)
      : ctx_(ctx), stub_(std::move(channel)) {
    // Options on a gRPC client context count only if set before the call starts, so this and the
    // deadline come ahead of SetUpSession.
    call_.set_wait_for_ready(true);
    if (auto deadline = RealDeadline(ctx_)) call_.set_deadline(*deadline);
    rw_ = stub_.SetUpSession(&call_);
    // Cancelling the call makes a blocked Write, Read or Finish return. The callback holds `this`,
    // so the watch must be stopped before the object goes.
    stop_watch_ = base::AfterCancel(ctx_, [this] { call_.TryCancel(); });
  }

  ~AgentStream() {
    stop_watch_();
    if (!finished_) {
      // Finish waits for the call to end. Cancelling first keeps destruction from hanging on an
      // agent that holds the stream open.
      call_.TryCancel();
      std::ignore = rw_->Finish();
    }
  }

  // One request and its answer.
  base::Result<pb::SessionResp> Exchange(const pb::SessionReq& req) {
    // A failed Write or Read only says that the stream broke; the reason comes from Finish,
    // through End.
    if (!rw_->Write(req)) return base::Fail(End());
    pb::SessionResp resp;
    if (!rw_->Read(&resp)) return base::Fail(End());
    return resp;
  }

  // Once the call has ended there is nothing left to half-close, so the stored outcome is returned
  // instead.
  base::Error CloseSend() {
    if (finished_) return end_;
    if (rw_->WritesDone()) return base::Error();
    return End();
  }

 private:
  // How the call ended: the context's error once it has ended, else the call's status (the
  // end of the stream when the agent ended it cleanly).
  base::Error End() {
    // gRPC allows one Finish per call, so the outcome is kept for later callers and for the
    // destructor's check.
    if (!finished_) {
      grpc::Status status = rw_->Finish();
      finished_ = true;
      end_ = status.ok() ? base::Errorf("ssa: the agent ended the stream: %w", base::kErrEOF) : StatusError(status);
    }
    // Looked at even when the outcome is already stored, so a cancelled context shows as its own
    // error and not as the status that TryCancel caused.
    if (base::Error err = ctx_->Err()) return err;
    return end_;
  }

  const base::ContextPtr ctx_;
  pb::SSAService::Stub stub_;
  // Declared before rw_, so it is destroyed after it: the reader-writer uses the context for as
  // long as it exists.
  grpc::ClientContext call_;
  std::unique_ptr<grpc::ClientReaderWriter<pb::SessionReq, pb::SessionResp>> rw_;
  base::CancelFunc stop_watch_;
  bool finished_ = false;  // Finish has been called; end_ is how the call ended
  base::Error end_;
};

// Failure here does not stop the handshake: it is logged, and the null manager makes
// AddAuthMechanisms leave the requests without tokens.
std::shared_ptr<const tokenmanager::AccessTokenManager> MakeTokenManager() {
  auto manager = tokenmanager::NewSingleTokenAccessTokenManager();
  if (manager) return std::move(*manager);
  grpclog::Infof("failed to create single token access token manager: %v", manager.error());
  return nullptr;
}

}  // namespace

// The factories set exactly one of client_opts and server_opts, in step with is_client. The
// handshake methods test is_client first and then dereference their options without another check.
struct Handshaker::State {
  std::unique_ptr<AgentStream> stream;
  std::unique_ptr<netconn::Conn> conn;  // the raw connection, until a handshake hands it on
  std::optional<ClientHandshakerOptions> client_opts;
  std::optional<ServerHandshakerOptions> server_opts;
  bool is_client = false;
  std::string hs_addr;
  std::shared_ptr<const tokenmanager::AccessTokenManager> token_manager;
  // The identities whose tokens each request carries; an empty entry is the absent identity.
  std::vector<std::optional<pb::Identity>> local_identities;

  // An empty list and a list holding one absent identity take different paths: the first asks for
  // the default token, the second asks for the token of a default Identity. Either way the
  // mechanism carries no identity.
  void AddAuthMechanisms(pb::SessionReq& req) const {
    if (!token_manager) return;
    if (local_identities.empty()) {
      auto token = token_manager->DefaultToken();
      if (!token) {
        grpclog::Infof("unable to get token for empty local identity: %v", token.error());
        return;
      }
      req.add_auth_mechanisms()->set_token(*token);
      return;
    }
    for (const std::optional<pb::Identity>& identity : local_identities) {
      auto token = token_manager->Token(identity ? *identity : pb::Identity::default_instance());
      if (!token) {
        grpclog::Infof("unable to get token for local identity %v: %v",
                       identity ? identity->ShortDebugString() : std::string("<nil>"), token.error());
        // A missing token drops this identity alone; the others are still asserted.
        continue;
      }
      pb::AuthenticationMechanism* mechanism = req.add_auth_mechanisms();
      // Left unset for the absent identity, so the agent can tell it from an identity that is
      // present but empty.
      if (identity) *mechanism->mutable_identity() = *identity;
      mechanism->set_token(*token);
    }
  }

  // The agent's answer, refused when its status reports a failure; an answer naming the local
  // identity the agent chose narrows the identities asserted from then on.
  base::Result<pb::SessionResp> Exchange(const pb::SessionReq& req) {
    auto resp = stream->Exchange(req);
    if (!resp) return resp;
    // An answer without a status reads as code 0 and passes. On failure only the details become
    // the error; the code is not kept.
    if (resp->status().code() != 0) return base::Fail(base::Error(resp->status().details()));
    // Replaces the whole list: a server asserting a.test and b.test sends two mechanisms before
    // this answer and one after it.
    if (resp->has_local_identity()) local_identities = {resp->local_identity()};
    return resp;
  }

  // Relays between the peer and the agent from the agent's first answer until it reports the
  // session; `leftover` holds the peer's bytes that the agent has not consumed yet.
  base::Result<pb::SessionResult> ProcessUntilDone(pb::SessionResp resp, std::string& leftover) {
    base::Bytes buf(kFrameLimit);
    for (;;) {
      const std::string& frames = resp.out_frames();
      // Frames go out before the result is looked at, because the answer that reports the session
      // may also carry the last bytes the peer needs.
      if (!frames.empty()) {
        if (base::Error err = conn->Write(base::AsBytes(frames)).err) return base::Fail(err);
      }
      if (resp.has_result()) return std::move(*resp.mutable_result());
      netconn::IoResult r = conn->Read(buf);
      // A peer that has said its last may still be waiting for the agent's frames.
      if (r.err && !base::Is(r.err, base::kErrEOF)) return base::Fail(r.err);
      // With nothing sent and nothing received neither side can move on, and the loop would repeat
      // the same request. After frames were written an empty read is let through, so the agent can
      // still go on.
      if (frames.empty() && r.n == 0) {
        return base::Fail(base::Errorf("peer is not responding and re-connection should be attempted"));
      }
      // New bytes go behind the unconsumed ones, and the agent gets the whole run again. With 100
      // bytes sent and 60 consumed, 20 new ones make the next request 60 bytes long.
      leftover.append(reinterpret_cast<const char*>(buf.data()), r.n);
      pb::SessionReq req;
      req.mutable_next()->set_in_bytes(leftover);
      AddAuthMechanisms(req);
      auto next = Exchange(req);
      if (!next) return base::Fail(next.error());
      // std::string::erase would quietly clamp a count that is too large, so it is turned into an
      // error first.
      if (next->bytes_consumed() > leftover.size()) {
        return base::Fail(base::Errorf("handshaker service consumed bytes value is out-of-bounds"));
      }
      leftover.erase(0, next->bytes_consumed());
      resp = std::move(*next);
    }
  }

  // Sends the first request (carrying `sent` of the peer's bytes) and runs the handshake to its
  // end.
  base::Result<HandshakeResult> SetUpSession(const pb::SessionReq& req, const std::string& sent) {
    if (!conn) return base::Fail(base::Errorf("ssa: the handshake has already run"));
    auto resp = Exchange(req);
    if (!resp) return base::Fail(resp.error());
    std::string leftover;
    // Only a server's opening request carries peer bytes. For a client the relay starts with
    // nothing left over.
    if (req.has_server_start()) {
      if (resp->bytes_consumed() > sent.size()) {
        return base::Fail(base::Errorf("handshaker service consumed bytes value is out-of-bounds"));
      }
      leftover = sent.substr(resp->bytes_consumed());
    }
    auto result = ProcessUntilDone(std::move(*resp), leftover);
    if (!result) return base::Fail(result.error());
    // Checked before the connection is moved out, so this failure leaves it in the state.
    if (!result->has_local_identity()) {
      return base::Fail(base::Errorf("local identity must be populated in session result"));
    }
    const pb::SessionState& state = result->state();
    record::RecordConnParams params;
    // From here on conn is null, which is what refuses another handshake.
    params.NetConn = std::move(conn);
    params.Ciphersuite = state.tls_ciphersuite();
    params.TLSVersion = state.tls_version();
    params.InTrafficSecret = base::ToBytes(state.in_key());
    params.OutTrafficSecret = base::ToBytes(state.out_key());
    // These bytes are already off the socket. They can hold the peer's first record, which would
    // be lost if they were not handed on.
    if (!leftover.empty()) params.UnusedBuf = base::ToBytes(leftover);
    params.InSequence = state.in_sequence();
    params.OutSequence = state.out_sequence();
    params.HSAddr = hs_addr;
    params.ConnectionID = state.connection_id();
    params.LocalIdentity = result->local_identity();
    if (client_opts) params.EnsureProcessSessionTickets = client_opts->EnsureProcessSessionTickets;
    auto record_conn = record::NewConn(std::move(params));
    if (!record_conn) return base::Fail(record_conn.error());
    auto auth_info = authinfo::NewSSAAuthInfo(&*result);
    if (!auth_info) return base::Fail(auth_info.error());
    return HandshakeResult{std::move(*record_conn), std::move(*auth_info)};
  }
};

Handshaker::Handshaker(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Handshaker::~Handshaker() = default;

base::Result<HandshakeResult> Handshaker::ClientHandshake(const base::ContextPtr& /*ctx*/) {
  if (!state_->is_client) {
    return base::Fail(
        base::Errorf("only handshakers created using NewClientHandshaker can perform a client-side handshake"));
  }
  const ClientHandshakerOptions& opts = *state_->client_opts;
  pb::SessionReq req;
  pb::ClientSessionStartReq& start = *req.mutable_client_start();
  start.add_application_protocols(kApplicationProtocol);
  start.set_min_tls_version(opts.MinTLSVersion);
  start.set_max_tls_version(opts.MaxTLSVersion);
  for (pb::Ciphersuite suite : opts.TLSCiphersuites) start.add_tls_ciphersuites(suite);
  for (const pb::Identity& identity : opts.TargetIdentities) *start.add_target_identities() = identity;
  if (opts.LocalIdentity) *start.mutable_local_identity() = *opts.LocalIdentity;
  std::optional<std::string_view> host = SplitHost(opts.TargetName);
  // A target that does not split, such as "example.test" or "::1", is sent as it stands.
  start.set_target_name(std::string(host ? *host : std::string_view(opts.TargetName)));
  state_->AddAuthMechanisms(req);
  return state_->SetUpSession(req, "");
}

base::Result<HandshakeResult> Handshaker::ServerHandshake(const base::ContextPtr& /*ctx*/) {
  if (state_->is_client) {
    return base::Fail(
        base::Errorf("only handshakers created using NewServerHandshaker can perform a server-side handshake"));
  }
  // SetUpSession makes the same check, but only after the read below, which needs the connection.
  if (!state_->conn) return base::Fail(base::Errorf("ssa: the handshake has already run"));
  base::Bytes buf(kFrameLimit);
  // In TLS the client speaks first, so the server must have bytes before it can open the session.
  // One read is enough, since the relay fetches whatever is missing.
  netconn::IoResult r = state_->conn->Read(buf);
  // The end of the stream is an error here, unlike in the relay, because there is no handshake to
  // continue yet.
  if (r.err) return base::Fail(r.err);
  std::string in_bytes(reinterpret_cast<const char*>(buf.data()), r.n);
  const ServerHandshakerOptions& opts = *state_->server_opts;
  pb::SessionReq req;
  pb::ServerSessionStartReq& start = *req.mutable_server_start();
  start.add_application_protocols(kApplicationProtocol);
  start.set_min_tls_version(opts.MinTLSVersion);
  start.set_max_tls_version(opts.MaxTLSVersion);
  for (pb::Ciphersuite suite : opts.TLSCiphersuites) start.add_tls_ciphersuites(suite);
  for (const pb::Identity& identity : opts.LocalIdentities) *start.add_local_identities() = identity;
  start.set_in_bytes(in_bytes);
  state_->AddAuthMechanisms(req);
  // Passes the same bytes that went into the request, so the agent's consumed count is measured
  // against what it was given.
  return state_->SetUpSession(req, in_bytes);
}

base::Error Handshaker::Close() { return state_->stream->CloseSend(); }

namespace {

// Checks everything before the call to the agent is opened. The connection is taken by value, so a
// refusal destroys it.
base::Result<std::unique_ptr<Handshaker::State>> NewState(const base::ContextPtr& ctx,
                                                          std::shared_ptr<grpc::Channel> agent,
                                                          std::unique_ptr<netconn::Conn> conn, std::string hs_addr) {
  if (agent == nullptr) return base::Fail(base::Errorf("ssa: no connection to the agent at %s", hs_addr));
  if (conn == nullptr) return base::Fail(base::Errorf("ssa: no connection to the peer"));
  if (base::Error err = ctx->Err()) return base::Fail(err);
  auto state = std::make_unique<Handshaker::State>();
  state->stream = std::make_unique<AgentStream>(ctx, std::move(agent));
  state->conn = std::move(conn);
  state->hs_addr = std::move(hs_addr);
  state->token_manager = MakeTokenManager();
  return state;
}

}  // namespace

base::Result<std::unique_ptr<Handshaker>> NewClientHandshaker(const base::ContextPtr& ctx,
                                                              std::shared_ptr<grpc::Channel> agent,
                                                              std::unique_ptr<netconn::Conn> conn, std::string hs_addr,
                                                              ClientHandshakerOptions opts) {
  // The identity list gets one entry even without a LocalIdentity, and it is copied out before the
  // options are moved into the state.
  auto state = NewState(ctx, std::move(agent), std::move(conn), std::move(hs_addr));
  if (!state) return base::Fail(state.error());
  (*state)->is_client = true;
  (*state)->local_identities = {opts.LocalIdentity};
  (*state)->client_opts = std::move(opts);
  return std::make_unique<Handshaker>(std::move(*state));
}

base::Result<std::unique_ptr<Handshaker>> NewServerHandshaker(const base::ContextPtr& ctx,
                                                              std::shared_ptr<grpc::Channel> agent,
                                                              std::unique_ptr<netconn::Conn> conn, std::string hs_addr,
                                                              ServerHandshakerOptions opts) {
  auto state = NewState(ctx, std::move(agent), std::move(conn), std::move(hs_addr));
  if (!state) return base::Fail(state.error());
  // With no identities the list stays empty, which selects the default token. The copies are made
  // before the options are moved away.
  for (const pb::Identity& identity : opts.LocalIdentities) (*state)->local_identities.emplace_back(identity);
  (*state)->server_opts = std::move(opts);
  return std::make_unique<Handshaker>(std::move(*state));
}

}  // namespace cloud::transport::ssa::handshaker
