// The security layer of a framed connection: the security object every connection carries
// (AuthInfo), what a security handshake may use of its connection (AuthIO), the process-wide
// tables of security protocols by name and version, and the placeholder object used when no
// protocol is set up.
//
// A security object is shared by every call on its connection: its operations must accept
// concurrent calls. The tables are made empty by rpc::Init() and read without locks, so whatever
// fills them must do so before the first connection is dialled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/call/call_links.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/wire/framing_conn.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class InboundCall;
class RPC_AuthMessage;

// What a security object is told of a call it checks.
struct CallDesc {
  std::string Name;
  std::string PackageName;
  std::string SecurityLabel;
  std::int32_t SecurityLevel = 0;
};

struct CheckCallResult {
  std::vector<std::string> SecurityTags;
  std::shared_ptr<const google::protobuf::Message> PermissionUsageReport;  // may be null
};

class AuthIO;

// The security object of a connection. The framing operations (FramingSecurity) sign, verify,
// encrypt and decrypt frames; Protocol (CallAuthInfo) names the security protocol in force, empty
// for none; the rest run the handshake and answer questions about the peer.
class AuthInfo : public FramingSecurity, public CallAuthInfo {
 public:
  // Whether `call` of `method` may run; an error refuses it.
  virtual base::Result<CheckCallResult> CheckCall(InboundCall* call, std::string_view method, const CallDesc& desc,
                                                  bool flag) = 0;
  virtual base::Error ClientHandshake(AuthIO& io) = 0;
  virtual base::Error ServerHandshake(AuthIO& io) = 0;
  // A token that delegates this connection's identity to `peer`.
  virtual base::Result<base::Bytes> DelegationToken(const rpctypes::Peer& peer) = 0;
  // The peer a delegation token names.
  virtual base::Result<rpctypes::Peer> VerifyDelegationToken(base::ByteView token) = 0;
  virtual std::string NextProtocol() = 0;
  virtual rpctypes::Peer RemotePeer() = 0;
  // Whether later frames of the connection now travel at the privacy level.
  virtual bool UpgradeSecurityLevelToPrivacy(bool flag) = 0;
};

// What a security handshake may use of its connection.
class AuthIO {
 public:
  virtual ~AuthIO() = default;
  // The host part of the connection's remote address (see conn::Addr).
  virtual std::string Addr() const = 0;
  virtual bool AdvertisePSP() const = 0;
  virtual bool AdvertiseUdsPassthrough() const = 0;
  // Reads the next authentication message into `m`, skipping health checks.
  virtual base::Error ReadAuth(RPC_AuthMessage& m) = 0;
  virtual base::Error WriteAuth(const RPC_AuthMessage& m) = 0;
  // Messages of the security library, or null.
  virtual const google::protobuf::Message* SecureWrapperCryptoOptions() const = 0;
  virtual const google::protobuf::Message* ServerAuthorizationPolicy() const = 0;
  virtual std::string SecurityInfo() const = 0;
  // The client channel's target.
  virtual std::string Target() const = 0;
};

// A security protocol's implementation of one version.
struct SecurityFuncs {
  std::function<base::Result<std::shared_ptr<AuthInfo>>(AuthIO&)> InitSecurity;
  std::function<std::string()> SecurityInfo;
  std::function<bool()> Enabled;
};

struct securityVersion {
  std::string protocol;
  std::uint32_t version = 0;
  friend auto operator<=>(const securityVersion&, const securityVersion&) = default;
};

struct SecurityTables {
  std::map<securityVersion, SecurityFuncs> registry;
  // Protocol name -> versions in the order they are advertised.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> versions;
  // Protocol name -> the name advertised in the switch request.
  std::map<std::string, std::string, std::less<>> aliases;
};

// The process-wide tables (made empty on first use or by rpc::Init()).
const SecurityTables& securityTables();

// The advertised versions of `protocol` whose registry entry is enabled, in their order; empty
// for a name the tables do not know.
std::vector<std::uint32_t> availableSecurityVersions(std::string_view protocol);
// The non-empty SecurityInfo texts of the available versions, joined with ",".
std::string securityInfo(std::string_view protocol);
// The security object of (protocol, version) when it is registered and enabled, else
// initNoSecurity's refusal.
base::Result<std::shared_ptr<AuthInfo>> initSecurity(std::string_view protocol, std::uint32_t version, AuthIO& io);
// Logs "connection to <addr>: <text>" at ERROR and returns ErrSecurityWithoutAuthentication().
base::Result<std::shared_ptr<AuthInfo>> initNoSecurity(AuthIO& io);

// The placeholder security object: allows every call (the server's dispatch enforces the level a
// method requires), handshakes without exchanging anything, and refuses to sign, verify, encrypt,
// decrypt or delegate with `err`, naming `raddr` in its ERROR lines.
std::shared_ptr<AuthInfo> newNoAuth(base::Error err, std::string raddr);

namespace internal {
// Makes the empty tables (rpc::Init()'s step).
void MakeSecurityTables();
// For tests: the tables to fill before any connection reads them.
SecurityTables& securityTablesForTest();
}  // namespace internal

}  // namespace rpc
