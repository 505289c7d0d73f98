/*
 * Turns one connected socket into a framed connection. Reads and writes go through a watcher that
 * records when each last succeeded, and queued frames reach that watcher through an object holding
 * only a weak pointer to the connection. conn::make must link the two before the first write.
 * Tearing down has two stages: abandon records a reason and shuts the socket, while close also
 * cancels the context, stops the health checker and removes the monitor entry. The estimator is
 * created on demand and published by an atomic flag, so readers of its pointer need no lock.
 */
#include "rpc/conn/conn.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "base/executor/executor.h"
#include "base/hostport.h"
#include "base/log/log.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "rpc/conn/auth_frames.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/conn/control_headers.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace netmon = observability::monitor::netmon;
namespace netconn = cloud::transport::ssa::netconn;

// The family is asked first because a local socket is "unix" whatever its type; only IP sockets go
// on to the type. A descriptor that cannot be queried gives "", which monitoredNetwork refuses, so
// such a connection gets no monitor entry.
std::string socketNetwork(const netconn::Conn& socket) {
  namespace os = base::os;
  const os::SocketHandle fd = socket.Fd();
  if (fd == os::kInvalidSocket) return "";
  const os::SocketResult<os::SocketFamily> family = os::FamilyOf(fd);
  if (!family) return "";
  if (*family == os::SocketFamily::kLocal) return "unix";
  if (*family != os::SocketFamily::kIPv4 && *family != os::SocketFamily::kIPv6) return "";
  const os::SocketResult<os::SocketType> type = os::TypeOf(fd);
  if (!type) return "";
  return *type == os::SocketType::kStream ? "tcp" : *type == os::SocketType::kDatagram ? "udp" : "ip";
}

int portOf(std::string_view address) {
  const std::optional<base::HostPort> hp = base::SplitHostPort(address);
  if (!hp) return 0;
  const std::string_view port = hp->port;
  int v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  // The whole port text must be a number: "80" gives 80, while "80x" stops before the end and an
  // overflowing number sets ec, so both give 0.
  return ec == std::errc() && end == port.data() + port.size() ? v : 0;
}

// The host of `address` as a 16-byte IP address (IPv4 in its IPv6-mapped form), or empty.
base::Bytes ipOf(std::string_view address) {
  const std::optional<base::HostPort> hp = base::SplitHostPort(address);
  if (!hp) return {};
  const std::string h(hp->host);
  base::Bytes ip(16);
  if (const auto v4 = base::os::ParseIPv4(h.c_str())) {
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, v4->data(), 4);
    return ip;
  }
  if (const auto v6 = base::os::ParseIPv6(h.c_str())) return base::Bytes(v6->begin(), v6->end());
  return {};
}

// "unix" and "" are not in the list; the constructor then leaves netmonEntry_ null and close has
// nothing to delete.
bool monitoredNetwork(std::string_view n) {
  for (std::string_view known : {"tcp", "tcp4", "tcp6", "udp", "udp4", "udp6", "ip", "ip4", "ip6"}) {
    if (n == known) return true;
  }
  return false;
}

std::uint64_t unixSeconds(base::TimePoint t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before 1970 becomes 0, since casting a negative count to unsigned would give a huge
  // time far in the future.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

NetAddr LocalNetAddr(const netconn::Conn& socket) { return {socketNetwork(socket), socket.LocalAddr()}; }
NetAddr RemoteNetAddr(const netconn::Conn& socket) { return {socketNetwork(socket), socket.RemoteAddr()}; }

// The two times are initialised by now(), which reads clock_, so clock_ must stay declared before
// them. Starting at the present keeps a new connection from looking idle since 1970.
connReadWriteWatcher::connReadWriteWatcher(base::Reader& r, netconn::Conn& wc, const conn& owner,
                                           std::shared_ptr<const base::Clock> clock)
    : r_(r), wc_(wc), conn_(owner), clock_(std::move(clock)), lastRead_(now()), lastWrite_(now()) {}

std::uint64_t connReadWriteWatcher::now() const { return unixSeconds(clock_->Now()); }

base::Result<std::size_t> connReadWriteWatcher::Read(std::span<std::uint8_t> buf) {
  auto n = r_.Read(buf);
  // Success is what counts, not the byte count: a read that returns zero bytes without an error
  // still moves the time, and a failed one leaves it alone.
  if (n) lastRead_.store(now());
  if (auto v = base::log::V(3)) {
    v.Infof("%v->%s: Read = %d, %v", conn_.laddr().address, conn_.raddr().address, n ? *n : 0,
            n ? base::Error() : n.error());
  }
  return n;
}

base::Error connReadWriteWatcher::Write(base::ByteView data) {
  auto res = wc_.Write(data);
  // A write that sent some bytes and then failed does not move the time; the log line below still
  // shows the partial count.
  if (!res.err) lastWrite_.store(now());
  if (auto v = base::log::V(3)) {
    v.Infof("%v->%s: Write = %d, %v", conn_.laddr().address, conn_.raddr().address, res.n, res.err);
  }
  return res.err;
}

std::size_t connReadWriteWatcher::TryWrite(base::ByteView data) {
  const std::size_t n = wc_.TryWrite(data);
  // Zero means that the socket took nothing, which is no sign of a working link.
  if (n > 0) lastWrite_.store(now());
  return n;
}

base::Error connReadWriteWatcher::Close() {
  base::Error err = wc_.Close();
  if (auto v = base::log::V(3)) v.Infof("%v->%s: Close = %v", conn_.laddr().address, conn_.raddr().address, err);
  return err;
}

// Times are kept in whole seconds, so a read at 12.9 s is reported as 12 s and the link can look
// idle for up to a second longer than it was.
base::TimePoint connReadWriteWatcher::LastRead() const {
  return base::TimePoint(std::chrono::seconds(lastRead_.load()));
}
base::TimePoint connReadWriteWatcher::LastWrite() const {
  return base::TimePoint(std::chrono::seconds(lastWrite_.load()));
}

namespace {
// The connection's watcher as the ordered writer's destination. The writer list keeps it, and
// its batch task may go on after the connection is gone: a close ends the write in progress, and
// the frames queued behind it are still tried. So each write takes the connection first, and a
// connection that is gone takes nothing.
class watcherOut final : public FrameWriter {
 public:
  base::Error Write(base::ByteView frame) override {
    // The shared pointer is held for the whole call, so the watcher and the socket cannot be
    // destroyed in the middle of a write.
    const std::shared_ptr<conn> c = owner.lock();
    if (!c) return base::Error(netconn::kErrClosed);
    base::Error err = c->watcher().Write(frame);
    // A write that fails on an abandoned connection names why it was abandoned.
    if (err) {
      if (base::status::Status why = c->abandonStatus(); !why.ok()) return why.Err();
    }
    return err;
  }
  std::size_t TryWrite(base::ByteView frame) override {
    const std::shared_ptr<conn> c = owner.lock();
    return c ? c->watcher().TryWrite(frame) : 0;
  }
  void Abandon(const base::Error& why) override {
    if (const std::shared_ptr<conn> c = owner.lock()) c->abandon(ConnectionAbandoned(base::status::FromError(why).first));
  }

  std::weak_ptr<conn> owner;  // set by conn::make, before any write
};
}  // namespace

// Members are built in the order the class declares them: the socket, the reader over it, the
// watcher over both, then the writer list over its destination. clock_ comes after rw_, so the
// watcher takes in.clock, which is copied and not moved because three members need it.
conn::conn(connInit& in)
    : side_(in.side),
      fd_(std::move(in.socket)),
      r_(in.reader ? std::move(in.reader) : std::make_unique<BufferedReader>(*fd_)),
      laddr_(std::move(in.laddr)),
      raddr_(std::move(in.raddr)),
      tag_(std::move(in.tag)),
      streamingVenTrox_(in.streamingVenTrox),
      auth_(std::move(in.security)),
      rw_(std::make_unique<connReadWriteWatcher>(*r_, *fd_, *this, in.clock)),
      writerOut_(std::make_shared<watcherOut>()),
      writerList_(writerOut_),
      effectiveQOS_(in.qos),
      monitor_(in.monitor != nullptr ? in.monitor : &netmon::Default()),
      clock_(in.clock),
      healthChecker_(in.clock) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = std::move(ctx);
  cancelCtx_ = std::move(cancel);
  serverRequiresPackageNames = in.serverRequiresPackageNames;
  allowFlowControl = in.allowFlowControl;
  // Starts at what this side offers; the server's options then replace it through
  // applyServerOptions.
  maxSupportedCompressionFormat.store(OfferedPayloadFormat());
  if (monitoredNetwork(laddr_.network)) {
    netmonEntry_ = monitor_->Add(laddr_.network, portOf(laddr_.address), portOf(raddr_.address),
                                 ipOf(raddr_.address), side_ == Side::kServer ? netmon::Mode::kServer
                                                                               : netmon::Mode::kClient);
  }
}

std::shared_ptr<conn> conn::make(connInit in) {
  std::shared_ptr<conn> c(new conn(in));
  // A weak pointer to the connection can be had only once a shared pointer owns it, so the
  // constructor cannot do this. Until it is set, Write returns kErrClosed and TryWrite takes
  // nothing. The cast holds because the constructor makes writerOut_ a watcherOut.
  static_cast<watcherOut&>(*c->writerOut_).owner = c;
  return c;
}

conn::~conn() { close(); }

void conn::close() {
  // The exchange lets one caller through. A second caller returns at once, perhaps before the
  // first has finished the steps below.
  if (closed_.exchange(true)) return;
  // Cancelled before the socket is closed, so a task woken by the failing read already finds the
  // context done.
  cancelCtx_();
  (void)rw_->Close();  // closing twice is the only failure, and close runs once
  healthChecker_.Close();
  if (netmonEntry_) monitor_->Delete(netmonEntry_);
}

std::string conn::Addr() const {
  if (raddr_.empty()) return "<nil>";
  const std::optional<base::HostPort> hp = base::SplitHostPort(raddr_.address);
  return hp ? std::string(hp->host) : raddr_.address;
}

std::string conn::String() const { return connString(this); }

std::string connString(const conn* c) {
  if (c == nullptr || c->raddr().empty()) return "rpc.conn(nil)";
  return "rpc.conn(" + std::string(SideText(c->side())) + ", " + c->raddr().address + ", " + c->tag() + ")";
}

base::Error conn::ReadAuth(RPC_AuthMessage& m) {
  // Passing the watcher makes handshake reads count as activity too. A failure notice that arrives
  // instead of an authentication message is left in connectionFailureStatus.
  return readAuth(*rw_, String(), RuntimeOptions().opt_in_client_connection_failure_status.Load(), m,
                  &connectionFailureStatus);
}

base::Error conn::WriteAuth(const RPC_AuthMessage& m) { return writeAuth(*rw_, m); }

base::Result<MessagePtr> conn::finishReadRPC(google::protobuf::Message& header, MessagePtr msg, std::int64_t n,
                                             base::Error err) {
  // The namespace is needed: the plain name would find this member function and not the free one.
  return rpc::finishReadRPC(*this, header, std::move(msg), n, std::move(err));
}

healthState conn::healthCheckState() { return {rw_->LastRead(), rw_->LastWrite()}; }

void conn::sendHealthCheck(std::int32_t requestType) { writeControlHeader(requestType, kWriteInBackground); }

void conn::answerHealthCheck() { writeControlHeader(RPC_Request::HEALTH_CHECK_RESPONSE, 0); }

void conn::writeControlHeader(std::int32_t requestType, unsigned flags) {
  const observability::util::protoraw::Message* header = ControlHeader(side_, requestType);
  // Fatalf ends the process, so the header can be used below without another test.
  if (header == nullptr) base::log::Fatalf("rpc: unknown RPC request type for health check %v", requestType);
  MessagePtr m = msgalloc(0);
  // A failed write shows on the connection's reader; nothing more to do here.
  (void)writeRPC(this, base::Background(), *m, header->Bytes(), std::monostate(), nullptr, nullptr, flags, nullptr, 0);
}

void conn::abandon(base::status::Status closing) {
  {
    // The reason is stored before the socket is closed, so a write that the close breaks finds it
    // in watcherOut::Write. The lock is released before Close, because that writer takes the same
    // mutex in abandonStatus. The flag is separate from the status since a null status also counts
    // as the first: after abandon({}), a later reason is ignored.
    std::lock_guard lock(abandonMu_);
    if (!std::exchange(abandoned_, true)) abandonStatus_ = std::move(closing);
  }
  (void)rw_->Close();
}

base::status::Status conn::abandonStatus() const {
  std::lock_guard lock(abandonMu_);
  return abandonStatus_;
}

void conn::startHealthChecker() {
  // The checker's own verdict is read at the close (healthChecker::Status).
  healthChecker_.Start(this, [self = weak_from_this()] {
    if (auto c = self.lock()) c->abandon({});
  });
}

void conn::enableBdpEstimator(std::uint64_t ceiling) {
  if (bdpEstimatorEnabled.load()) {
    bdpEstimator_->raiseCeiling(ceiling);
    return;
  }
  std::lock_guard lock(mu);
  // Checked again under the lock, because two tasks can both see the flag unset above. The later
  // one raises the ceiling of the existing estimator, as replacing it would free an object that
  // others may already be using.
  if (bdpEstimator_) {
    bdpEstimator_->raiseCeiling(ceiling);
    return;
  }
  bdpEstimator_ = std::make_unique<rpc::bdpEstimator>(ceiling, clock_->Now());
  // Stored after the pointer is set: estimator() reads the pointer without mu once it sees this
  // flag.
  bdpEstimatorEnabled.store(true);
}

rpc::bdpEstimator* conn::estimator() const { return bdpEstimatorEnabled.load() ? bdpEstimator_.get() : nullptr; }

std::uint64_t conn::getTargetFlowControlWindow() const {
  const rpc::bdpEstimator* e = estimator();
  if (e == nullptr) base::log::Fatal("getTargetFlowControlWindow called before enableBdpEstimator.");
  return e->targetFlowControlWindow();
}

void conn::maybeSendBdpPingMessage() {
  rpc::bdpEstimator* e = estimator();
  const base::TimePoint now = clock_->Now();
  if (e == nullptr || !e->startPingIfDue(now)) return;
  // startPingIfDue has already marked the ping outstanding. The task holds a shared pointer so
  // that the connection lives until the ping is written. If no task starts, the mark is taken back
  // with the same time, or the estimator would wait for an acknowledgement to a ping never sent.
  if (base::Error err = base::RunInBackground([self = shared_from_this()] { self->sendBdpPingMessage(false); })) {
    if (auto v = base::log::V(2)) v.Infof("%v: no BDP ping sent: %v", String(), err);
    e->withdrawPing(now);
  }
}

void conn::sendBdpPingMessage(bool ack) {
  writeControlHeader(ack ? RPC_Request::BDP_PING_ACK : RPC_Request::BDP_PING, 0);
}

}  // namespace rpc
