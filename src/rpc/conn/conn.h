// The connection layer of the in-house RPC (rpc/conn/): the health checker, control headers and
// bandwidth-delay estimator that ride on every connection, the security layer, the framed
// connection over a socket, the backend connection of a client channel with its reader, the
// options exchange, the dial with its switch request and reply, and the privacy-boost decision of
// dialling. It uses the core, the wire, the call and the hooks.
//
// rpc::conn: a framed in-house RPC connection over one socket. It owns the socket, the buffered
// reader over it, the socket watcher through which every frame and authentication message passes
// (recording the last read and write), the security object (whose operations it forwards), the
// ordered frame writer and the state that the channel-options exchange sets.
//
// Beside calls, two mechanisms ride on the connection: the health checker, which sends health
// checks while the link is quiet and closes the watcher (ending the reader) once the peer has
// fallen silent, and the bandwidth-delay estimator, which times pings against the bytes received
// meanwhile and gives the streams their receive window.
//
// The frame reader is used by one task at a time (the handshake, then the connection's reader
// task); writes go through the ordered writer from any task. Close may be called from any task
// and wakes a blocked read; the socket's descriptor lives as long as the object, so a read never
// reaches a reused descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/status/status.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/call/call_links.h"
#include "rpc/conn/buffered_reader.h"
#include "rpc/conn/health_checker.h"
#include "rpc/conn/security.h"
#include "rpc/core/writer_list.h"
#include "rpc/observability/monitor/netmon/netmon.h"
#include "rpc/wire/framing_conn.h"
#include "rpc/wire/message.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class ConnectionFailureStatus;
class bdpEstimator;
class RPC_AuthMessage;
class conn;

// A network address: its network name ("tcp", "unix", ...) and its text ("host:port",
// "[host]:port", or a socket path).
struct NetAddr {
  std::string network;
  std::string address;
  bool empty() const { return address.empty(); }
};

// The network name and address of the two ends of a connected socket: "tcp" for an IPv4 or IPv6
// stream socket, "unix" for a local one, "" when the descriptor says neither.
NetAddr LocalNetAddr(const cloud::transport::ssa::netconn::Conn& socket);
NetAddr RemoteNetAddr(const cloud::transport::ssa::netconn::Conn& socket);

// Reads through the buffered reader and writes to the socket, keeping the Unix second of the
// last successful read and write. At verbosity 3 logs each read, write and close with its
// count and error; never the bytes, which may be credentials or unprotected payloads.
class connReadWriteWatcher final : public base::Reader, public FrameWriter {
 public:
  connReadWriteWatcher(base::Reader& r, cloud::transport::ssa::netconn::Conn& wc, const conn& owner,
                       std::shared_ptr<const base::Clock> clock);
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  base::Error Write(base::ByteView data) override;
  std::size_t TryWrite(base::ByteView data) override;
  base::Error Close();
  base::TimePoint LastRead() const;
  base::TimePoint LastWrite() const;

 private:
  std::uint64_t now() const;

  base::Reader& r_;
  cloud::transport::ssa::netconn::Conn& wc_;
  const conn& conn_;
  const std::shared_ptr<const base::Clock> clock_;
  std::atomic<std::uint64_t> lastRead_;
  std::atomic<std::uint64_t> lastWrite_;
};

// What a connection is made with.
struct connInit {
  Side side = Side::kClient;
  std::unique_ptr<cloud::transport::ssa::netconn::Conn> socket;  // required
  // The reader over `socket` that the handshake used so far; made when null.
  std::unique_ptr<BufferedReader> reader;
  NetAddr laddr;
  NetAddr raddr;
  std::string tag;
  std::shared_ptr<AuthInfo> security;  // required
  std::uint8_t qos = 0;
  bool serverRequiresPackageNames = false;
  bool streamingVenTrox = false;
  bool allowFlowControl = false;
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  // Where the connection is recorded; null for the process-wide monitor.
  observability::monitor::netmon::Map* monitor = nullptr;
};

class conn final : public FramingConn,
                   public CallConn,
                   public healthCheckable,
                   public std::enable_shared_from_this<conn> {
 public:
  // Prepares the connection (init): the watcher's times start now; the highest payload format
  // the peer accepts follows the compression options (4 zstd, 3 brotli, 2 pletzo, else 1); a
  // connection on an IP network is entered in the connection monitor.
  static std::shared_ptr<conn> make(connInit in);
  ~conn() override;
  conn(const conn&) = delete;
  conn& operator=(const conn&) = delete;

  // Cancels the connection's context, closes the socket (waking a blocked read), closes the
  // health checker and removes the connection-monitor entry. Later calls do nothing.
  void close();
  // Shuts the socket only, so that the reader's read fails and the connection's owner closes
  // it: what the health checker's verdict does, and what a connection whose frames can no longer
  // go out in order (no task to write them) needs. The owner closes with `closing` in place of
  // the read's failure unless it is null; the first abandon's status stays. Any thread.
  void abandon(base::status::Status closing);
  // The status of the first abandon; null before one, or when it gave none.
  base::status::Status abandonStatus() const;

  // The host part of the remote address; the whole text when it has no host:port form; "<nil>"
  // without one.
  std::string Addr() const;
  // "rpc.conn(client|server, <remote address>, <tag>)".
  std::string String() const override;

  base::Error ReadAuth(RPC_AuthMessage& m);
  base::Error WriteAuth(const RPC_AuthMessage& m);

  // Finishes, on a call's task, the read of a response frame that the reader task started:
  // verifies or decrypts it, takes the delegation token and decompresses the payload. With `err`
  // set, or on any failure, frees the message and returns the error.
  base::Result<MessagePtr> finishReadRPC(google::protobuf::Message& header, MessagePtr msg, std::int64_t n,
                                         base::Error err);

  // Health checks (healthCheckable): the watcher's last read and write, and a pre-built control
  // header of `requestType` (the request table's on a client connection, the response table's on
  // a server one) queued as a frame without payload in the writer list's background mode, so
  // that the checker, which sends under its lock, never waits behind a frame the peer does not
  // take. A type without a header ends the process.
  healthState healthCheckState() override;
  void sendHealthCheck(std::int32_t requestType) override;
  // The reader's answer to a HEALTH_CHECK_REQUEST: a HEALTH_CHECK_RESPONSE written like a health
  // check but waiting for its turn, so that a peer that asks without reading holds up its own
  // reader rather than a growing queue.
  void answerHealthCheck();
  // Starts the health checker (the dialer, once the connection is established). Declaring the
  // peer unreachable closes the watcher, which ends the reader; the checker's status is then
  // the connection's closing status. Nothing once closed.
  void startHealthChecker();
  rpc::healthChecker& checker() { return healthChecker_; }

  // Bandwidth-delay estimation. enableBdpEstimator makes the estimator with the ceiling `ceiling`
  // (at least 64 KiB) or raises the ceiling of the one there is; never disables it. Any thread.
  void enableBdpEstimator(std::uint64_t ceiling);
  // The estimator once enabled, else null. Any thread; its reader-task operations belong to the
  // reader task.
  rpc::bdpEstimator* estimator() const;
  // The streams' receive window. REQUIRES: the estimator is enabled (else the process ends).
  std::uint64_t getTargetFlowControlWindow() const;
  // The reader task, after each data response counted by the estimator: when the next ping is
  // due, marks it outstanding and sends it from a background task, so the reader never waits.
  // Without a thread for that task the ping is withdrawn, to be tried again when next due.
  void maybeSendBdpPingMessage();
  // Writes a BDP_PING, or its acknowledgement when `ack`, like a health check.
  void sendBdpPingMessage(bool ack);

  // CallConn.
  std::string LocalAddr() const override { return laddr_.address; }
  bool StreamingVenTrox() const override { return streamingVenTrox_; }

  // FramingConn.
  Side side() const override { return side_; }
  base::Reader& FrameReader() override { return *rw_; }
  WriterList& FrameWriter() override { return writerList_; }
  FramingSecurity& Security() override { return *auth_; }
  std::int32_t MaxSupportedCompressionFormat() const override { return maxSupportedCompressionFormat.load(); }

  AuthInfo& auth() { return *auth_; }
  // Replaces the placeholder security object with the one the handshake set up.
  // REQUIRES: no other task uses the connection yet.
  void setAuth(std::shared_ptr<AuthInfo> security) { auth_ = std::move(security); }
  connReadWriteWatcher& watcher() { return *rw_; }
  BufferedReader& reader() { return *r_; }
  cloud::transport::ssa::netconn::Conn& socket() { return *fd_; }
  const NetAddr& laddr() const { return laddr_; }
  const NetAddr& raddr() const { return raddr_; }
  const std::string& tag() const { return tag_; }
  const base::ContextPtr& ctx() const { return ctx_; }
  const observability::monitor::netmon::EntryPtr& netmonEntry() const { return netmonEntry_; }
  std::uint8_t effectiveQOS() const { return effectiveQOS_; }
  const base::Clock& clock() const { return *clock_; }

  // Set by the handshake before the reader task starts.
  std::int32_t wireProtocol = 0;

  // The channel-options state and the estimator's creation, guarded by mu.
  std::mutex mu;
  std::int64_t sendSeq = 0;
  std::int64_t recvSeq = -1;
  bool sentVersion = false;
  // Set once the first call's request, which carries the protocol version, has been written.
  bool sentRequestVersion = false;
  struct {
    bool mode = false;
    std::int64_t seq = 0;
  } serverLameduck;
  bool serverRequiresPackageNames = false;
  bool allowFlowControl = false;
  bool sendResponseExtensionsOnAbortedStream = false;

  // The notice read instead of an authentication message, for the handshake to pass on.
  std::unique_ptr<ConnectionFailureStatus> connectionFailureStatus;
  std::atomic<std::int32_t> maxSupportedCompressionFormat{1};
  std::atomic<bool> alreadyReportedUsage{false};
  // Set once the estimator is made; it stays.
  std::atomic<bool> bdpEstimatorEnabled{false};

 private:
  explicit conn(connInit& in);
  // Writes a pre-built control header as a frame without payload, with writeRPC's `flags`.
  void writeControlHeader(std::int32_t requestType, unsigned flags);

  const Side side_;
  const std::unique_ptr<cloud::transport::ssa::netconn::Conn> fd_;
  const std::unique_ptr<BufferedReader> r_;
  const NetAddr laddr_;
  const NetAddr raddr_;
  const std::string tag_;
  const bool streamingVenTrox_;
  std::shared_ptr<AuthInfo> auth_;
  std::unique_ptr<connReadWriteWatcher> rw_;
  // The writer list's destination: the watcher, while the connection lives.
  std::shared_ptr<rpc::FrameWriter> writerOut_;
  WriterList writerList_;
  const std::uint8_t effectiveQOS_;
  base::ContextPtr ctx_;
  base::CancelFunc cancelCtx_;
  observability::monitor::netmon::Map* const monitor_;
  observability::monitor::netmon::EntryPtr netmonEntry_;
  const std::shared_ptr<const base::Clock> clock_;
  std::unique_ptr<rpc::bdpEstimator> bdpEstimator_;  // set once under mu
  rpc::healthChecker healthChecker_;
  std::atomic<bool> closed_{false};
  mutable std::mutex abandonMu_;
  bool abandoned_ = false;                   // guarded by abandonMu_
  base::status::Status abandonStatus_;       // guarded by abandonMu_
};

// The text form of a connection that may be null: "rpc.conn(nil)" for none or one without a
// remote address.
std::string connString(const conn* c);

// What a security handshake uses of a connection: the connection itself and the dial's settings.
class authIO final : public AuthIO {
 public:
  explicit authIO(conn& c) : conn_(c) {}
  conn& connection() { return conn_; }

  std::string Addr() const override { return conn_.Addr(); }
  bool AdvertisePSP() const override { return advertisePSP; }
  bool AdvertiseUdsPassthrough() const override { return advertiseUdsPassthrough; }
  base::Error ReadAuth(RPC_AuthMessage& m) override { return conn_.ReadAuth(m); }
  base::Error WriteAuth(const RPC_AuthMessage& m) override { return conn_.WriteAuth(m); }
  const google::protobuf::Message* SecureWrapperCryptoOptions() const override { return secureWrapperCryptoOptions; }
  const google::protobuf::Message* ServerAuthorizationPolicy() const override { return serverAuthorizationPolicy; }
  std::string SecurityInfo() const override { return securityInfo; }
  std::string Target() const override { return target; }

  std::string target;
  std::string securityInfo;
  const google::protobuf::Message* serverAuthorizationPolicy = nullptr;
  const google::protobuf::Message* secureWrapperCryptoOptions = nullptr;
  bool advertisePSP = false;
  bool advertiseUdsPassthrough = false;

 private:
  conn& conn_;
};

}  // namespace rpc
