// The record connection of a session whose TLS 1.3 handshake the legacy secure session agent
// ran: it protects the application's bytes itself, with the traffic secrets, sequence numbers
// and cipher suite that the agent reported, as TLS 1.3 records (RFC 8446 section 5) over the
// transport connection the handshake ran on.
//
// Reads skip the peer's new session tickets, act on its key updates (answering a requested one
// under the old outbound key before moving to the new one) and turn alerts into errors; writes
// send application-data records, up to 16 of them per transport write. Buffers are allocated
// once and grown only for larger writes or records straddling reads; records are sealed and
// opened in place.
//
// One reader and one writer may work at the same time (a read that answers a key update takes
// the write side's lock while it holds its own; nothing takes them the other way round). Every
// error of Read or Write is final: the connection's users close it and stop using it. Close,
// the addresses and the deadlines are the transport connection's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "cloud/transport/ssa/proto/ssa.pb.h"

namespace cloud::transport::ssa::record {

inline constexpr std::size_t kMaxPlaintextSize = 16384;
inline constexpr std::size_t kMaxPayloadSize = kMaxPlaintextSize + 1 + 16;  // 16,401
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kMaxRecordSize = kHeaderSize + kMaxPayloadSize;  // 16,406
inline constexpr std::size_t kMaxRecordsPerWrite = 16;

// A counter of session-ticket forwards that a caller may wait on. The record connection drops
// the tickets it receives, so it never adds to one.
class TicketWaitGroup {
 public:
  void Add(int n) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

struct RecordConnParams {
  // The connection the handshake ran on; required.
  std::unique_ptr<netconn::Conn> NetConn;
  ::ssa::proto::Ciphersuite Ciphersuite = ::ssa::proto::AES_128_GCM_SHA256;
  // Only TLS1_3 is accepted.
  ::ssa::proto::TLSVersion TLSVersion = ::ssa::proto::TLS1_2;
  base::Bytes InTrafficSecret;
  base::Bytes OutTrafficSecret;
  // Bytes already read from the peer that begin the record stream (nullopt or empty: none).
  std::optional<base::Bytes> UnusedBuf;
  std::uint64_t InSequence = 0;
  std::uint64_t OutSequence = 0;
  // For forwarding session tickets to the agent, which is not done: the agent's address, its
  // id of this connection, the local identity and what a caller may wait on.
  std::string HSAddr;
  std::uint64_t ConnectionID = 0;
  std::optional<::ssa::proto::Identity> LocalIdentity;
  std::shared_ptr<TicketWaitGroup> EnsureProcessSessionTickets;
};

// The record connection over params.NetConn, keyed from the two traffic secrets (which are
// wiped in `params` once copied). Errors: "conn options must not be nil" without a transport
// connection, "TLS version must be TLS 1.3", "failed to create inbound half connection: %v" and
// "failed to create outbound half connection: %v".
base::Result<std::unique_ptr<netconn::Conn>> NewConn(RecordConnParams params);

}  // namespace cloud::transport::ssa::record
