// The handshake of the legacy secure session agent: the agent runs the TLS 1.3 handshake with
// the peer, and the handshaker relays the bytes between the peer (over the raw connection) and
// the agent (over one "SetUpSession" stream) until the agent reports the session. The raw
// connection then becomes a record connection keyed with the session's traffic secrets.
//
// A handshaker serves one connection and one handshake, on one thread; its stream to the agent
// lives until Close, until the handshaker goes, or until the context it was made with ends.
// Each request to the agent carries an access token (SSA_ACCESS_TOKEN) for every local identity
// asserted, or none when the variable is not set; once the agent names the local identity it
// chose, only that one is asserted.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/ssa/authinfo/authinfo.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "cloud/transport/ssa/proto/ssa.pb.h"
#include "cloud/transport/ssa/record/record.h"

namespace grpc {
class Channel;
}

namespace cloud::transport::ssa::handshaker {

inline constexpr char kApplicationProtocol[] = "grpc";
// The most bytes taken from the peer in one read.
inline constexpr std::size_t kFrameLimit = 65536;

struct ClientHandshakerOptions {
  ::ssa::proto::TLSVersion MinTLSVersion = ::ssa::proto::TLS1_2;
  ::ssa::proto::TLSVersion MaxTLSVersion = ::ssa::proto::TLS1_2;
  std::vector<::ssa::proto::Ciphersuite> TLSCiphersuites;
  std::vector<::ssa::proto::Identity> TargetIdentities;
  std::optional<::ssa::proto::Identity> LocalIdentity;
  // The authority of the target ("host:port" or a bare host); the agent gets its host.
  std::string TargetName;
  std::shared_ptr<record::TicketWaitGroup> EnsureProcessSessionTickets;
};

struct ServerHandshakerOptions {
  ::ssa::proto::TLSVersion MinTLSVersion = ::ssa::proto::TLS1_2;
  ::ssa::proto::TLSVersion MaxTLSVersion = ::ssa::proto::TLS1_2;
  std::vector<::ssa::proto::Ciphersuite> TLSCiphersuites;
  std::vector<::ssa::proto::Identity> LocalIdentities;
};

// A finished handshake: the record connection over the raw one, and what the session is.
struct HandshakeResult {
  std::unique_ptr<netconn::Conn> conn;
  std::shared_ptr<const authinfo::SSAAuthInfo> auth_info;
};

class Handshaker {
 public:
  struct State;
  explicit Handshaker(std::unique_ptr<State> state);
  ~Handshaker();
  Handshaker(const Handshaker&) = delete;
  Handshaker& operator=(const Handshaker&) = delete;

  // The handshake of a handshaker made by NewClientHandshaker (else "only handshakers created
  // using NewClientHandshaker can perform a client-side handshake"). `ctx` is not used: the
  // stream is bounded by the context the handshaker was made with. On failure the raw
  // connection stays with the handshaker and is closed when it goes.
  base::Result<HandshakeResult> ClientHandshake(const base::ContextPtr& ctx);
  // The same for a handshaker made by NewServerHandshaker.
  base::Result<HandshakeResult> ServerHandshake(const base::ContextPtr& ctx);
  // Tells the agent that no more requests follow.
  base::Error Close();

 private:
  std::unique_ptr<State> state_;
};

// Opens "SetUpSession" of "ssa.proto.SSAService" on `agent` under `ctx` (waiting for the
// connection to become ready rather than failing at once) for a handshake over `conn` as the
// client; `hs_addr` is the agent's address.
base::Result<std::unique_ptr<Handshaker>> NewClientHandshaker(const base::ContextPtr& ctx,
                                                              std::shared_ptr<grpc::Channel> agent,
                                                              std::unique_ptr<netconn::Conn> conn, std::string hs_addr,
                                                              ClientHandshakerOptions opts);
// The same as the server.
base::Result<std::unique_ptr<Handshaker>> NewServerHandshaker(const base::ContextPtr& ctx,
                                                              std::shared_ptr<grpc::Channel> agent,
                                                              std::unique_ptr<netconn::Conn> conn, std::string hs_addr,
                                                              ServerHandshakerOptions opts);

}  // namespace cloud::transport::ssa::handshaker
