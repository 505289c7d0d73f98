// rpc::conn: a framed in-house RPC connection over one socket. It owns the socket, the buffered
// reader over it, the socket watcher through which every frame and authentication message passes
// (recording the last read and write), the security object (whose operations it forwards), the
// ordered frame writer and the state that the channel-options exchange sets.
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
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/buffered_reader.h"
#include "rpc/call_links.h"
#include "rpc/framing_conn.h"
#include "rpc/observability/monitor/netmon/netmon.h"
#include "rpc/security.h"
#include "rpc/writer_list.h"

namespace rpc {

class ConnectionFailureStatus;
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

// What the health checker of a connection offers its close.
class connHealthChecker {
 public:
  virtual ~connHealthChecker() = default;
  // The failure the checker found (the peer fell silent), or empty.
  virtual base::Error Status() = 0;
  virtual void Close() = 0;
};

// Reads through the buffered reader and writes to the socket, keeping the Unix second of the
// last successful read and write. At verbosity 3 logs each read, write and close with its
// count and error; never the bytes, which may be credentials or unprotected payloads.
class connReadWriteWatcher final : public base::Reader, public FrameWriter {
 public:
  connReadWriteWatcher(base::Reader& r, cloud::transport::ssa::netconn::Conn& wc, const conn& owner,
                       std::shared_ptr<const base::Clock> clock);
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  base::Error Write(base::ByteView data) override;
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

class conn final : public FramingConn, public CallConn {
 public:
  // Prepares the connection (init): the watcher's times start now; the highest payload format
  // the peer accepts follows the compression options (4 zstd, 3 brotli, 2 pletzo, else 1); a
  // connection on an IP network is entered in the connection monitor.
  static std::unique_ptr<conn> make(connInit in);
  ~conn() override;
  conn(const conn&) = delete;
  conn& operator=(const conn&) = delete;

  // Cancels the connection's context, closes the socket (waking a blocked read), closes the
  // health checker and removes the connection-monitor entry. Later calls do nothing.
  void close();

  // The host part of the remote address; the whole text when it has no host:port form; "<nil>"
  // without one.
  std::string Addr() const;
  // "rpc.conn(client|server, <remote address>, <tag>)".
  std::string String() const override;

  base::Error ReadAuth(RPC_AuthMessage& m);
  base::Error WriteAuth(const RPC_AuthMessage& m);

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
  connReadWriteWatcher& watcher() { return *rw_; }
  BufferedReader& reader() { return *r_; }
  cloud::transport::ssa::netconn::Conn& socket() { return *fd_; }
  const NetAddr& laddr() const { return laddr_; }
  const NetAddr& raddr() const { return raddr_; }
  const std::string& tag() const { return tag_; }
  const base::ContextPtr& ctx() const { return ctx_; }
  const observability::monitor::netmon::EntryPtr& netmonEntry() const { return netmonEntry_; }
  std::uint8_t effectiveQOS() const { return effectiveQOS_; }

  // Set by the handshake before the reader task starts.
  std::int32_t wireProtocol = 0;
  // Set once, before the reader task starts; may be null.
  std::shared_ptr<connHealthChecker> healthChecker;

  // The channel-options state, guarded by mu.
  std::mutex mu;
  std::int64_t sendSeq = 0;
  std::int64_t recvSeq = -1;
  bool sentVersion = false;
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
  std::atomic<bool> bdpEstimatorEnabled{false};

 private:
  explicit conn(connInit& in);

  const Side side_;
  const std::unique_ptr<cloud::transport::ssa::netconn::Conn> fd_;
  const std::unique_ptr<BufferedReader> r_;
  const NetAddr laddr_;
  const NetAddr raddr_;
  const std::string tag_;
  const bool streamingVenTrox_;
  const std::shared_ptr<AuthInfo> auth_;
  std::unique_ptr<connReadWriteWatcher> rw_;
  std::shared_ptr<rpc::FrameWriter> writerOut_;
  WriterList writerList_;
  const std::uint8_t effectiveQOS_;
  base::ContextPtr ctx_;
  base::CancelFunc cancelCtx_;
  observability::monitor::netmon::Map* const monitor_;
  observability::monitor::netmon::EntryPtr netmonEntry_;
  std::atomic<bool> closed_{false};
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
