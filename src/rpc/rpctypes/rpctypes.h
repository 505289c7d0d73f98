// rpc::rpctypes: the types that the RPC framework, its interceptors and its statistics
// exchange: the flow-controlled stream interface, the authenticated peer, the record of one
// finished call and what a server interceptor is given.
//
// Plain values; a Peer or CallInfo shared between threads must not be changed while others
// read it. Stream implementations state their own thread rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc::rpctypes {

// In what a stream's flow-control quota is counted.
using TokenUnit = std::uint8_t;
inline constexpr TokenUnit kTokenMessage = 1;
inline constexpr TokenUnit kTokenByte = 2;
inline constexpr TokenUnit kTokenByteGrace = 3;
// "MESSAGE", "BYTE", "BYTEGRACE", or "UNKNOWN" for any other value.
std::string TokenUnitString(TokenUnit unit);

// The network QoS class; carried, never read.
using QoSClass = std::uint8_t;

enum class CredentialsType : int { kUnspecified = 0, kRegular = 1, kEmergency = 2 };
enum class UserType : int { kUnspecified = 0, kPerson = 1, kNonPerson = 2 };
enum class ConfidentialSecurityLevel : int {
  kUnspecified = 0,
  kLevel0 = 25,
  kLevel1 = 50,
  kLevel2 = 75,
  kLevel3 = 100,
};
enum class SecurityLevel : int {
  kUnset = 0,
  kNone = 1,
  kIntegrity = 2,
  kPrivacyAndIntegrity = 3,
  kStrongPrivacyAndIntegrity = 4,
};

// The digest of the peer machine's certificate.
struct MachineCertDigest {
  enum class Algorithm : int { kSHA256 = 0 };
  base::Bytes value;
  Algorithm algorithm = Algorithm::kSHA256;
};

// The authenticated identity of the other end of a call.
struct Peer {
  std::string Path;
  std::string OstrelCell;
  std::string PhysicalOstrelCell;
  bool IsOstrelJob = false;
  std::string User;
  std::int64_t UserUlmiraID = 0;
  int Task = 0;
  std::string Job;
  std::string AuthenticatedHost;
  std::string UnauthenticatedHost;
  std::string PrimaryRole;
  std::int64_t PrimaryRoleUlmiraID = 0;
  std::string SecurityRealm;
  std::vector<std::string> SecurityTags;
  CredentialsType CredsType = CredentialsType::kUnspecified;
  rpctypes::UserType UserType = rpctypes::UserType::kUnspecified;
  std::shared_ptr<const google::protobuf::Message> IdentityAttributes;  // optional
  std::shared_ptr<const google::protobuf::Message> InstanceInfo;        // optional
  std::shared_ptr<const Peer> PrimaryPeer;  // the delegating peer; null when not delegated
  int PSPVersion = 0;
  std::optional<MachineCertDigest> MachineCertificateDigest;
  std::vector<std::uint64_t> RevocationIDs;
  rpctypes::ConfidentialSecurityLevel ConfidentialSecurityLevel =
      rpctypes::ConfidentialSecurityLevel::kUnspecified;

  // A peer that acts for `user` (account `user_id`) on behalf of this one: User and
  // UserUlmiraID from the arguments, PrimaryRole and PrimaryRoleUlmiraID from this peer,
  // PrimaryPeer a copy of this peer, nothing else. Fails when this peer is itself delegated.
  base::Result<Peer> MakeDelegatedPeer(std::string user, std::int64_t user_id) const;
  // Copies the primary's path, cells, job flag, task, job, hosts, security tags and instance
  // information into this delegated peer. Fails (a FAILED_PRECONDITION status error) when
  // this peer has no PrimaryPeer, changing nothing.
  base::Error LegacyPopulateDelegatedFields();
  // The SHA-256 machine-certificate digest in standard Base64 without padding; empty when
  // there is none or it names another algorithm.
  std::string CertFingerprint() const;
};

// One flow-controlled stream, implemented by the RPC framework.
class Stream {
 public:
  virtual ~Stream() = default;
  // Ends the stream with `err`.
  virtual void Abort(base::Error err) = 0;
  // Grants the peer `count` more units of quota to send to this end.
  virtual void AddRecvQuota(std::int64_t count) = 0;
  // Half-closes the sending side.
  virtual base::Error CloseSend() = 0;
  // Whether quota is counted in bytes (BYTE and BYTEGRACE).
  virtual bool IsQuotaBytes() const = 0;
  // Sends `message`, failing at once when the send quota is short.
  virtual base::Error NonBlockingSendProto(const google::protobuf::Message& message) = 0;
  // A copy of the authenticated peer, the remote address, and whether the peer is known yet.
  virtual std::tuple<rpctypes::Peer, std::string, bool> Peer() const = 0;
  // Receives the next message into `message`.
  virtual base::Error RecvProto(google::protobuf::Message* message) = 0;
  // Sends `message`, waiting while the send quota is short.
  virtual base::Error SendProto(const google::protobuf::Message& message) = 0;
  // The send quota left and true, or 0 and false when the stream counts no quota.
  virtual std::pair<std::int64_t, bool> SendQuota() const = 0;
  virtual void SetRecvQuotaUpdateThreshold(std::int64_t count) = 0;
  virtual rpctypes::TokenUnit TokenUnit() const = 0;
};

// A call's legacy stream classification (see rpc/legacyutil).
using StreamType = int;

// What the framework reports about one finished call.
struct CallInfo {
  base::TimePoint Start;
  base::Duration Elapsed{0};
  base::TimePoint ServerStart;
  base::Duration ServerElapsed{0};
  base::Duration ElapsedOnSend{0};
  base::Duration ElapsedOnRecv{0};
  base::Duration ElapsedOnCloseSend{0};
  std::int64_t RequestLen = 0;
  std::int64_t RespLen = 0;
  QoSClass QOS = 0;
  std::int64_t WireInBytes = 0;
  std::int64_t WireOutBytes = 0;
  std::string RemoteAddr;
  Peer RemotePeer;
  std::uint64_t RequestID = 0;
  std::uint64_t ParentRequestID = 0;
  std::uint64_t TraceID = 0;
  bool TracingEnabled = false;
  bool Streaming = false;
  std::string Protocol;
  rpctypes::SecurityLevel SecurityLevel = rpctypes::SecurityLevel::kUnset;
  StreamType LegacyStreamType = 0;
  std::optional<int> Criticality;
  bool IsRequestAttempt = false;
  std::uint64_t InsecureDialUserID = 0;
  bool IsLocal = false;
  bool IsSecurityProtocolEmpty = false;
};

// What a server-side interceptor is given.
struct ServerInterceptData {
  std::string Service;
  std::string Method;
  std::string PackageName;
  const google::protobuf::Message* Request = nullptr;
  const google::protobuf::Message* FirstStreamMessageType = nullptr;
  google::protobuf::Message* Response = nullptr;
  rpctypes::Stream* Stream = nullptr;
  // Runs the method under the request context.
  std::function<base::Error(const base::ContextPtr&)> Handler;
  // Sends the response, or the error.
  std::function<void(base::Error)> Respond;
};

}  // namespace rpc::rpctypes
