// The facts of one RPC that its per-call trace keeps and shows: who the peer is, where the call
// goes, when it started and how long it may take, how it is secured, and where a stream stands;
// and the sizes of one message as the runtime saw it.
//
// Plain values, copied into the trace whole; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "host/netqos/netqos.h"
#include "rpc/rpctypes/rpctypes.h"

namespace rpc::observability::trace::rpctrace {

// A socket address of a call's connection.
struct NetAddr {
  // "tcp" or "udp" (IP and Port are set) or another kind such as "unix" (Name is set).
  std::string Network;
  base::Bytes IP;  // 4 or 16 bytes
  int Port = 0;
  std::string Name;  // the address of a non-IP kind: a socket path

  // "1.2.3.4:80" or "[::1]:80" for tcp and udp (an IPv4-mapped address in dotted form), Name
  // for any other kind.
  std::string String() const;
};

struct ClientInfo {
  bool FailFast = false;
};

struct Lifetime {
  base::TimePoint Start{};
  base::Duration Deadline{0};  // 0: none
  base::Duration Elapsed{0};
  base::TimePoint ServerStart{};
  base::Duration ServerElapsed{0};
};

struct Auth {
  std::string Security{};  // the security protocol's name; "none" on an insecure channel
  bool Encrypted = false;
  bool Signed = false;
  bool PrivacyBoosted = false;
};

struct Network {
  std::optional<NetAddr> LocalAddr;
  std::optional<NetAddr> RemoteAddr;
  rpctypes::Peer Peer;
  std::string Protocol;  // the channel's transport, e.g. "unix"
  host::netqos::Class QOS;
};

struct StreamState {
  std::int32_t Seqno = 0;
  bool Final = false;
};

// One message of a call. Pay, when set, views the serialised message, which must stay valid
// while the function that is handed the Payload runs.
struct Payload {
  std::optional<base::ByteView> Pay{};  // absent: the bytes were not kept
  int PayLen = 0;                       // the serialised, uncompressed length
  int WirePayLen = 0;                   // the payload's length on the wire, after compression
  int WireLen = 0;                      // the whole frame's length on the wire
  bool PureControlMessage = false;      // stream control only, no application payload
};

// What the distributed-trace annotations say of a call's wire form. Compression formats are the
// wire's payload-format numbers: 0 none, 1 Brumet, 2 Pletzo, 3 brotli, 4 zstd.
struct FlagsData {
  std::int32_t RequestCompressionFormat = 0;
  std::int32_t ResponseCompressionFormat = 0;
  bool FailFast = false;
  bool Streaming = false;
  bool SuppressDups = false;
};

}  // namespace rpc::observability::trace::rpctrace
