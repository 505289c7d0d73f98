/*
 * Carries a streaming call at either end, client or server. A send is encoded, charged against the
 * flow-control tokens and then written by the caller or queued for a background sender task;
 * incoming frames are checked and queued until RecvProto takes them, which hands tokens back to
 * the peer. The stream's state is guarded by mu_, and the writing_ flag admits one writer at a
 * time while mu_ is released for the write, so frames leave in sequence order. A stream ends by an
 * abort, or by an empty command once both directions are closed; after that senderDone_ is set and
 * nothing more is written.
 */
#include "rpc/stream/stream.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/eof.h"
#include "base/executor/executor.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/status/errors.h"
#include "debug/requestz/trace.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/propagation/propagation.h"
#include "privacy/wrapper/options.h"
#include "rpc/call/call.h"
#include "rpc/conn/conn.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/server/server_response.h"
#include "rpc/wire/wire_status.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;

// Off unless a test turns it on; when on, negotiateLocked no longer refuses a client whose unit
// differs from the server's in being message-based.
std::atomic<bool>& RespectClientInitialTokens() {
  static std::atomic<bool> on{false};
  return on;
}

// Adds the time from construction to destruction to a duration of the call.
class elapsedInto {
 public:
  // The destructor takes the call's lock. The stream's methods declare this object before they
  // lock mu_, so it is destroyed after mu_ is released.
  elapsedInto(Call& call, base::Duration Call::*field)
      : call_(call), field_(field), start_(std::chrono::steady_clock::now()) {}
  ~elapsedInto() {
    const auto d = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - start_);
    std::lock_guard lock(call_.mu);
    call_.*field_ += d;
  }

 private:
  Call& call_;
  base::Duration Call::*field_;
  std::chrono::steady_clock::time_point start_;
};

// The request trace's flow entry of a stream, rendered when the trace is shown.
class flowEntry final : public debug::requestz::Printable {
 public:
  // Holds the stream weakly, so a trace kept after the call does not keep the stream alive; once
  // the stream is gone the entry renders as nothing.
  explicit flowEntry(std::weak_ptr<const streamImpl> s) : s_(std::move(s)) {}
  std::string String() const override {
    std::optional<debug::web::SafeHtml> html = Html();
    return html ? html->str() : std::string();
  }
  std::optional<debug::web::SafeHtml> Html() const override {
    std::shared_ptr<const streamImpl> s = s_.lock();
    if (s == nullptr) return std::nullopt;
    return s->HTML();
  }

 private:
  std::weak_ptr<const streamImpl> s_;
};

// "AUTOMATIC" is byte-grace with a window that adjusts itself. A text not listed here, the empty
// one included, means message units.
rpctypes::TokenUnit UnitOfText(const std::string& text) {
  if (text == "BYTE") return rpctypes::kTokenByte;
  if (text == "BYTEGRACE" || text == "AUTOMATIC") return rpctypes::kTokenByteGrace;
  return rpctypes::kTokenMessage;
}

// The status an abort with `err` records: the error's own status; the cancellation and
// deadline errors as RPC codes 6 and 4; any other error as ZERO_APP code 1.
Status AbortStatusOf(const base::Error& err) {
  auto [st, found] = base::status::FromError(err);
  if (found && !st.is_null()) return st;
  if (base::Is(err, base::kErrCanceled)) return ErrCancelled();
  if (base::Is(err, base::kErrDeadlineExceeded)) return ErrDeadlineExceeded();
  return Status(rs::ZeroAppSpace(), 1, base::Sprintf("stream aborted: %v", err));
}

// What a send that would take a full send queue past its bound fails with when it may not wait.
Status SendQueueFull() { return Status(rs::RPCSpace(), rs::kFlowControlDenyRetryable, "stream send queue full"); }

// Looked up by name on each call; a flag that is not declared counts as off.
bool StreamPropagationOn() {
  base::flag::Flag* f = base::flag::Lookup("ddt_rpc_stream_propagation");
  return f != nullptr && f->value->String() == "true";
}

}  // namespace

// Translates a method's description into the stream's settings. A window of zero or less becomes
// -1, which the constructor reads as "no tokens in this direction", so 0 gives -1 and 64 stays 64.
// A maximum of zero or less becomes 0, which autoWindowCreditLocked reads as no ceiling.
streamConfig streamConfigOf(const StreamDesc& sd, bool isServer) {
  const bool automatic = sd.token_unit == "AUTOMATIC";
  auto window = [](std::int64_t n) { return n > 0 ? n : std::int64_t{-1}; };
  auto ceiling = [](std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : std::uint64_t{0}; };
  streamConfig c;
  c.isServer = isServer;
  c.tokenUnit = UnitOfText(sd.token_unit);
  c.initialClientTokens = window(sd.client_initial_tokens);
  c.initialServerTokens = window(sd.server_initial_tokens);
  c.maxClientTokens = ceiling(sd.client_max_tokens);
  c.maxServerTokens = ceiling(sd.server_max_tokens);
  c.clientUseAutoFlowControl = automatic;
  c.serverUseAutoFlowControl = automatic;
  // The type is kept only when both legacy prototypes are present; RecvProto unpacks into a mixed
  // result only when it is set.
  if (sd.legacy_mixed_result_type != nullptr && sd.legacy_stream_type != nullptr) {
    c.streamType = sd.legacy_stream_type;
  }
  return c;
}

bool defaultHandlerRespectClientInitialTokens() { return RespectClientInitialTokens().load(); }
void SetDefaultHandlerRespectClientInitialTokensForTest(bool on) { RespectClientInitialTokens().store(on); }

streamImpl::streamImpl(Call& call, std::unique_ptr<streamWire> wire, const streamConfig& c)
    : isServer_(c.isServer),
      call_(call),
      wire_(std::move(wire)),
      tokenUnit_(c.tokenUnit),
      streamType_(c.streamType),
      maxQueuedRecvBytes_(c.maxQueuedRecvBytes),
      initialClientTokens_(c.initialClientTokens),
      initialServerTokens_(c.initialServerTokens),
      maxClientTokens_(c.maxClientTokens),
      maxServerTokens_(c.maxServerTokens),
      clientUseAutoFlowControl_(c.clientUseAutoFlowControl),
      serverUseAutoFlowControl_(c.serverUseAutoFlowControl) {
  // The client's window limits what the client sends and the server's what the server sends, so
  // the same two numbers swap roles between the ends. A negative window turns token counting off
  // for its direction and leaves the balance at 0.
  const std::int64_t own = isServer_ ? initialServerTokens_ : initialClientTokens_;
  const std::int64_t peer = isServer_ ? initialClientTokens_ : initialServerTokens_;
  useTokens_ = own >= 0;
  peerUseTokens_ = peer >= 0;
  tokens_ = std::max<std::int64_t>(own, 0);
  peerGranted_ = std::max<std::int64_t>(peer, 0);
}

streamImpl::~streamImpl() {
  Lock lock(mu_);
  // A scheduled task holds a bare pointer to this stream and a writer returns to its state after
  // the write, so both must be finished before the members go.
  senderCond_.wait(lock, [this] { return !drainScheduled_ && !writing_; });
  // What is still queued is carried out here, as the sender task would have, up to the end.
  if (!senderDone_) {
    // The empty command makes the drain end after the commands already queued, which still go out
    // and release a waiting CloseSend.
    send_.push_back(emptyCmd{});
    drainLocked(lock);
  }
}

std::string streamImpl::String() const { return base::Sprintf("rpc.streamImpl(%s)", call_.String()); }

debug::web::SafeHtml streamImpl::HTML() const {
  std::int64_t tokens;
  {
    // Only the read of the count needs the lock; the HTML is built after it is released.
    std::lock_guard lock(mu_);
    tokens = tokens_;
  }
  debug::web::HtmlWriter out;
  out.Html(debug::web::SafeHtml::Constant("<i>RPC: [Stream Flow] Available Tokens:"))
      .Text(std::to_string(tokens))
      .Html(debug::web::SafeHtml::Constant("</i>"));
  return std::move(out).Take();
}

void streamImpl::initPeer(std::string raddr, rpctypes::Peer peer) {
  std::lock_guard lock(mu_);
  // A second call is logged but still replaces the stored peer.
  if (peerInited_) base::log::Errorf("BUG: %s: peer already inited for stream", call_.String());
  peer_ = std::move(peer);
  raddr_ = std::move(raddr);
  peerInited_ = true;
}

std::tuple<rpctypes::Peer, std::string, bool> streamImpl::Peer() const {
  std::lock_guard lock(mu_);
  return {peer_, raddr_, peerInited_};
}

bool streamImpl::IsQuotaBytes() const {
  const rpctypes::TokenUnit u = TokenUnit();
  return u == rpctypes::kTokenByte || u == rpctypes::kTokenByteGrace;
}

rpctypes::TokenUnit streamImpl::TokenUnit() const {
  std::lock_guard lock(mu_);
  return tokenUnit_;
}

// The bool is false when this direction uses no tokens; the count then means nothing.
std::pair<std::int64_t, bool> streamImpl::SendQuota() const {
  std::lock_guard lock(mu_);
  if (!useTokens_) return {0, false};
  return {tokens_, true};
}

void streamImpl::setLegacyStreamWireFormat() { isLegacyStreamWireFormat_.store(true); }

bool streamImpl::legacyStreamWireFormat() const { return isLegacyStreamWireFormat_.load(); }

// Releases recvIncoming, which on the server holds back incoming frames until this is called.
void streamImpl::setServerReady() {
  std::lock_guard lock(mu_);
  serverReady_ = true;
  serverCond_.notify_all();
}

void streamImpl::setClientInterceptorWaitFinalMsg() {
  std::lock_guard lock(mu_);
  clientInterceptorWaitFinalMsg_ = true;
}

std::shared_ptr<google::protobuf::Message> streamImpl::legacyClientRecvFinalMsg() const {
  std::lock_guard lock(mu_);
  return legacyClientRecvFinalMsg_;
}

Status streamImpl::abortStatus() const {
  std::lock_guard lock(mu_);
  return abortStatus_;
}

bool streamImpl::canRetry() const {
  std::lock_guard lock(mu_);
  return canRetry_;
}

// A retry is possible only on a client that has written at most its opening frame, whose opening
// frame was not pure control, and that has neither accepted a frame from the server nor been
// aborted. The option is read first, without the lock.
bool streamImpl::retryAllowed() const {
  if (!RuntimeOptions().stream_retry.Load()) return false;
  std::lock_guard lock(mu_);
  return !isServer_ && canRetry_ && numSend_ <= 1 && !firstPureControl_ && abortStatus_.is_null();
}

void streamImpl::fillOpeningHeaderLocked(StreamHeader& sh) const {
  sh.set_initial_client_tokens(initialClientTokens_);
  sh.set_initial_server_tokens(initialServerTokens_);
  sh.set_token_unit(static_cast<StreamHeader::TokenUnit>(tokenUnit_));
  // The message unit is announced twice, as the unit and as a bool; negotiateLocked falls back to
  // the bool when the unit is absent or out of range.
  if (tokenUnit_ == rpctypes::kTokenMessage) sh.set_message_based_tokens(true);
  if (clientUseAutoFlowControl_) sh.set_automatic_client_tokens(true);
  if (serverUseAutoFlowControl_) sh.set_automatic_server_tokens(true);
}

// Waits for the queue to empty and for the write in progress to end. senderDone_ also ends the
// wait, because no writes follow it.
void streamImpl::awaitSendsWritten() {
  Lock lock(mu_);
  senderCond_.wait(lock, [this] { return senderDone_ || (send_.empty() && !writing_); });
}

void streamImpl::awaitSenderDone() {
  Lock lock(mu_);
  senderCond_.wait(lock, [this] { return senderDone_; });
}

streamImpl::sendQueue streamImpl::TestOnlySendQueue() const {
  std::lock_guard lock(mu_);
  return {.queuedBytes = queuedSendBytes_, .peakBytes = peakQueuedSendBytes_};
}

streamImpl::recvWindow streamImpl::TestOnlyRecvWindow() const {
  std::lock_guard lock(mu_);
  recvWindow w{.peerUseTokens = peerUseTokens_, .unit = tokenUnit_, .granted = peerGranted_, .queuedBytes = recvBytes_};
  for (const MessagePtr& m : recv_) {
    w.queued += countOf(m->pay.size());
    w.largest = std::max(w.largest, m->pay.size());
  }
  return w;
}

// The price of a message in tokens: 300 payload bytes cost 300 in the byte units and 1 in message
// units. An empty payload is free in the byte units.
std::int64_t streamImpl::countOf(std::size_t payloadLen) const {
  if (tokenUnit_ == rpctypes::kTokenByte || tokenUnit_ == rpctypes::kTokenByteGrace) {
    return static_cast<std::int64_t>(payloadLen);
  }
  return 1;
}

// Only a send and a close with a last message carry payload; other commands count as 0 and are
// therefore not held back by the queue's bound.
std::size_t streamImpl::payloadBytesOf(const command& cmd) {
  const message* m = nullptr;
  if (const auto* s = std::get_if<sendCmd>(&cmd)) {
    m = s->msg.get();
  } else if (const auto* c = std::get_if<std::shared_ptr<closeSendCmd>>(&cmd)) {
    m = (*c)->msg.get();
  }
  return m != nullptr ? m->pay.size() : 0;
}

bool streamImpl::sendQueueFullLocked(std::size_t payloadLen) const {
  // An empty queue takes a message of any size. Otherwise a message larger than the bound would
  // wait for room that can never appear.
  return queuedSendBytes_ > 0 && queuedSendBytes_ + payloadLen > kMaxQueuedSendBytes;
}

void streamImpl::queueLocked(command cmd) {
  queuedSendBytes_ += payloadBytesOf(cmd);
  peakQueuedSendBytes_ = std::max(peakQueuedSendBytes_, queuedSendBytes_);
  send_.push_back(std::move(cmd));
  scheduleDrainLocked();
}

void streamImpl::takeQueuedLocked(const command& cmd) {
  const std::size_t bytes = payloadBytesOf(cmd);
  queuedSendBytes_ -= bytes;
  // tokenCond_ is shared with senders short of tokens and with CloseSend, so it is signalled here
  // only when a sender is known to wait for room.
  if (bytes > 0 && roomWaiters_ > 0) tokenCond_.notify_all();
}

// Keeps at most one sender task alive. While a write is in progress nothing is scheduled: the
// drain loop picks the new command up itself, and runOrQueueLocked calls this again after its
// write.
void streamImpl::scheduleDrainLocked() {
  if (send_.empty() || writing_ || drainScheduled_ || senderDone_) return;
  drainScheduled_ = true;
  if (base::Error err = base::RunInBackground([this] { drainTask(); })) {
    // The flag must be cleared when no task starts, or the destructor would wait forever for a
    // drain that never runs.
    drainScheduled_ = false;
    senderUnavailableLocked(err);
  }
}

// Ends the stream when no thread can be had for its sender. An earlier abort status is kept, both
// directions are closed, and winding up releases a waiting CloseSend.
void streamImpl::senderUnavailableLocked(const base::Error& err) {
  if (auto v = base::log::V(2)) v.Infof("%v: no sender task: %v", String(), err);
  const Status noThread = NoThreadStatus("a stream's sender", err);
  if (abortStatus_.is_null()) abortStatus_ = noThread;
  sendClosed_ = true;
  recvClosed_ = true;
  recvCond_.notify_all();
  windUpLocked();
  // The peer learns of the end from the connection: a server's peer always knows the stream, a
  // client's once its first frame went out.
  if (isServer_ || numSend_ > 0) {
    if (std::shared_ptr<conn> c = wire_->connection()) c->abandon(ConnectionAbandoned(noThread));
  }
}

// Writes in the caller's thread when nothing is queued, being written or scheduled, which saves a
// switch to the sender task. In any other case the command has to queue behind the others to keep
// the order. A queued command returns no error here; a later write failure shows up as the
// stream's abort.
base::Error streamImpl::runOrQueueLocked(Lock& lock, command cmd) {
  // A client's first frame sends its call, which may wait for a backend: the sender task does it.
  if (!send_.empty() || writing_ || drainScheduled_ || senderDone_ || (!isServer_ && numSend_ == 0)) {
    queueLocked(std::move(cmd));
    return {};
  }
  // The write releases mu_, so this flag is what makes other threads queue their commands instead
  // of writing at the same time.
  writing_ = true;
  base::Error written;
  std::ignore = runLocked(lock, cmd, &written);
  writing_ = false;
  // What was queued meanwhile is the sender task's; a wait for the writes may be over.
  scheduleDrainLocked();
  senderCond_.notify_all();
  return written;
}

// Aborting.

void streamImpl::Abort(base::Error err) {
  if (!err) base::log::Fatal("Abort called with nil error");
  if (auto v = base::log::V(2)) v.Infof("%v.Abort(%v)", String(), err);
  Status st;
  {
    Lock lock(mu_);
    if (finishedLocked()) {
      lock.unlock();
      if (auto v = base::log::V(2)) v.Infof("%v.Abort(%v) -> stream already done", String(), err);
      return;
    }
    st = AbortStatusOf(err);
    // Stored before the command is queued: if no sender task can be started,
    // senderUnavailableLocked finds this status and leaves it in place.
    abortStatus_ = st;
    queueLocked(abortCmd{st});
    sendClosed_ = true;
    recvClosed_ = true;
    recvCond_.notify_all();
    tokenCond_.notify_all();
  }
  if (isServer_) cancelServerCall(call_, st);
}

// Ends the stream when its call is over. An error aborts it. Without one, a peer that has finished
// sending lets the queue run out and then stop, while a peer that may still send is cut off with
// kErrStreamClosed.
void streamImpl::callEnded(const base::Error& err) {
  if (err) {
    Abort(err);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (finishedLocked()) return;
    if (recvClosed_) {
      sendClosed_ = true;
      tokenCond_.notify_all();
      queueLocked(emptyCmd{});
      return;
    }
  }
  Abort(kErrStreamClosed);
}

// Abort takes mu_ itself, so the lock is given up around it. Other threads can change the stream
// in that gap; callers return afterwards without relying on what they read before.
void streamImpl::abortUnlocked(Lock& lock, base::Error err) {
  lock.unlock();
  Abort(std::move(err));
  lock.lock();
}

// Returning tokens.

void streamImpl::AddRecvQuota(std::int64_t count) {
  Lock lock(mu_);
  addRecvQuotaLocked(lock, count);
}

void streamImpl::addRecvQuotaLocked(Lock& lock, std::int64_t n) {
  if (!peerUseTokens_ || finishedLocked()) return;
  // Raised before the frame is written, because the lock is free during the write and the peer may
  // spend the new tokens at once.
  peerGranted_ += n;
  // A failed write of the tokens aborts the stream, which the receiver learns from it.
  std::ignore = runOrQueueLocked(lock, addRecvQuotaCmd{n, isServer_ ? initialClientTokens_ : initialServerTokens_});
}

void streamImpl::SetRecvQuotaUpdateThreshold(std::int64_t count) {
  std::lock_guard lock(mu_);
  setRecvQuotaUpdateThresholdLocked(count);
}

void streamImpl::setRecvQuotaUpdateThresholdLocked(std::int64_t n) {
  if (finishedLocked()) return;
  // Sent through the queue so that the sender applies it in order with the tokens being returned.
  queueLocked(setRecvQuotaUpdateThresholdCmd{n});
}

// Sending.

base::Error streamImpl::SendProto(const google::protobuf::Message& message) {
  return sendProto(message, true, nullptr);
}

base::Error streamImpl::NonBlockingSendProto(const google::protobuf::Message& message) {
  return sendProto(message, false, nullptr);
}

// Encodes the message, waits for tokens and room, and hands it on. With `close` set the message is
// not sent here but attached to that command, so that the last message and the end of data travel
// in one frame. Without `blocking`, a lack of tokens or room returns an error and the stream stays
// usable.
base::Error streamImpl::sendProto(const google::protobuf::Message& message, bool blocking,
                                  const std::shared_ptr<closeSendCmd>& close) {
  elapsedInto timing(call_, &Call::elapsed_on_send);
  if (auto v = base::log::V(2)) v.Infof("%v.sendProto %s", String(), message.GetTypeName());
  const std::size_t size = message.ByteSizeLong();
  MessagePtr buf = msgalloc(size);
  if (size > 0 && !message.SerializeToArray(buf->buf->data(), static_cast<int>(size))) {
    base::Error err = base::Errorf("rpc: cannot encode the %s stream message", message.GetTypeName());
    // As a server error it carries an RPC status of its own; without the option AbortStatusOf
    // files the plain error under ZERO_APP code 1.
    if (isServer_ && RuntimeOptions().server_response_marshal_error_as_server_error.Load()) {
      err = Status(rs::RPCSpace(), rs::kServerError, err.message()).Err();
    }
    if (auto v = base::log::V(2)) v.Infof("%v.sendProto -> marshal error %v", String(), err);
    Abort(err);
    return err;
  }
  buf->pay = base::ByteView(buf->buf != nullptr ? buf->buf->data() : nullptr, size);

  Lock lock(mu_);
  const bool grace = RuntimeOptions().enable_grace_mode.Load();
  const std::int64_t count = useTokens_ ? countOf(size) : 0;
  const std::int64_t window = isServer_ ? initialServerTokens_ : initialClientTokens_;
  // In these units the full price must be covered. Byte-grace counts as strict only while grace
  // mode is off.
  const bool strictBytes = tokenUnit_ == rpctypes::kTokenByte || (tokenUnit_ == rpctypes::kTokenByteGrace && !grace);
  // Such a message could wait forever for tokens, so it aborts the stream at once: with a window
  // of 100, a message of 150 bytes fails here. A non-blocking send skips this test and is refused
  // below without an abort.
  if (blocking && useTokens_ && strictBytes && count > window) {
    if (auto v = base::log::V(2)) {
      v.Infof("%v.sendProto need %d tokens, which is more than limit %d return error", String(), count, window);
    }
    abortUnlocked(lock, kErrNotEnoughTokens);
    return kErrNotEnoughTokens;
  }
  while (true) {
    // Checked again after every wait, since tokenCond_ also signals aborts, closes and free room
    // and not just new tokens.
    if (!abortStatus_.is_null()) {
      if (auto v = base::log::V(2)) v.Infof("%v.sendProto -> abort %v", String(), abortStatus_.String());
      return abortStatus_.Err();
    }
    if (sendClosed_ && close == nullptr) {
      if (auto v = base::log::V(2)) v.Infof("%v.sendProto -> stream closed", String());
      return kErrStreamClosed;
    }
    // In grace mode any positive balance admits a whole message and the balance may go below zero:
    // with 10 tokens, 150 bytes leave -140, and the next send waits until the peer's returns lift
    // it above 0.
    const bool haveTokens = !useTokens_ || tokens_ >= count ||
                            (grace && tokenUnit_ == rpctypes::kTokenByteGrace && tokens_ > 0);
    if (haveTokens && !sendQueueFullLocked(size)) break;
    if (!haveTokens) {
      if (!blocking) {
        if (auto v = base::log::V(2)) {
          v.Infof("%v.sendProto need %d tokens, have %d return error. ", String(), count, tokens_);
        }
        return kErrNotEnoughTokens;
      }
      if (auto v = base::log::V(2)) {
        v.Infof("%v.sendProto need %d tokens, have %d, waiting for more tokens", String(), count, tokens_);
      }
      tokenCond_.wait(lock);
      continue;
    }
    if (!blocking) {
      if (auto v = base::log::V(2)) v.Infof("%v.sendProto -> send queue full", String());
      return SendQueueFull().Err();
    }
    if (auto v = base::log::V(2)) {
      v.Infof("%v.sendProto %d bytes queued, waiting for room for %d", String(), queuedSendBytes_, size);
    }
    // Counted so that takeQueuedLocked knows a signal is wanted; the count changes only under mu_.
    ++roomWaiters_;
    tokenCond_.wait(lock);
    --roomWaiters_;
  }
  if (auto v = base::log::V(2)) v.Infof("%v.sendProto -> ok", String());
  tokens_ -= count;
  tokenCond_.notify_all();
  if (close != nullptr) {
    // The tokens are paid at this point; closeSend queues the command.
    close->msg = std::move(buf);
    return {};
  }
  return runOrQueueLocked(lock, sendCmd{std::move(buf)});
}

base::Error streamImpl::CloseSend() { return closeSend(nullptr); }

base::Error streamImpl::closeSendWithMessage(const google::protobuf::Message& last) { return closeSend(&last); }

// Queues the end of data, with a last message if there is one, and waits until it is written or
// the stream aborts. The command is shared because an abort can wake this caller while the sender
// still holds the command.
base::Error streamImpl::closeSend(const google::protobuf::Message* last) {
  elapsedInto timing(call_, &Call::elapsed_on_close_send);
  if (auto v = base::log::V(2)) v.Infof("%v.CloseSend", String());
  auto cmd = std::make_shared<closeSendCmd>();
  if (last != nullptr) {
    {
      // sendProto skips its test for a closed stream when it is given a close command, so the test
      // is made here, before the message is encoded and charged.
      std::lock_guard lock(mu_);
      if (!abortStatus_.is_null()) return abortStatus_.Err();
      if (sendClosed_) return kErrStreamClosed;
    }
    if (base::Error err = sendProto(*last, true, cmd)) return err;
  }
  Lock lock(mu_);
  // Tested again because sendProto may have waited, and another thread may have closed or aborted
  // the stream in the meantime.
  if (!abortStatus_.is_null()) return abortStatus_.Err();
  if (sendClosed_) return kErrStreamClosed;
  sendClosed_ = true;
  tokenCond_.notify_all();
  queueLocked(cmd);
  tokenCond_.wait(lock, [&] { return cmd->done || !abortStatus_.is_null(); });
  if (cmd->done) {
    // The peer had finished before, so both directions are now closed and the empty command ends
    // the sender. When the peer finishes last, recvIncoming queues it.
    if (recvClosed_) {
      if (auto v = base::log::V(2)) v.Infof("%v.CloseSend shutting down stream", String());
      queueLocked(emptyCmd{});
    }
    if (auto v = base::log::V(2)) v.Infof("%v.CloseSend -> done %v", String(), cmd->err);
    return cmd->err;
  }
  if (auto v = base::log::V(2)) v.Infof("%v.CloseSend -> abort %v", String(), abortStatus_.String());
  return abortStatus_.Err();
}

// Receiving.

base::Error streamImpl::RecvProto(google::protobuf::Message* message) {
  elapsedInto timing(call_, &Call::elapsed_on_recv);
  if (auto v = base::log::V(2)) v.Infof("%v.RecvProto %s", String(), message->GetTypeName());
  Lock lock(mu_);
  while (recv_.empty()) {
    if (!abortStatus_.is_null()) {
      lock.unlock();
      if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> return %v", String(), abortStatus_.String());
      return abortStatus_.Err();
    }
    if (recvClosed_) {
      if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> return end of data", String());
      return base::kErrEOF;
    }
    if (auto v = base::log::V(2)) v.Infof("%v.RecvProto waiting", String());
    recvCond_.wait(lock);
  }
  // True only if the peer's end of data has already arrived when its last message is taken. Both
  // flags are read before addRecvQuotaLocked, which can release the lock to write.
  const bool final = recv_.size() == 1 && recvClosed_;
  const bool aborted = !abortStatus_.is_null();
  MessagePtr msg = std::move(recv_.front());
  recv_.pop_front();
  recvBytes_ -= msg->pay.size();
  std::int64_t credit = countOf(msg->pay.size());
  // The window is adjusted only while more messages may come.
  if (!recvClosed_ && tokenUnit_ == rpctypes::kTokenByteGrace) credit += autoWindowCreditLocked();
  addRecvQuotaLocked(lock, credit);
  lock.unlock();

  const int len = static_cast<int>(msg->pay.size());
  const void* data = msg->pay.data();
  // The caller passed a mixed result and not the stream's own type, so the payload is decoded into
  // one of its fields.
  if (streamType_ != nullptr && message->GetDescriptor() != streamType_->GetDescriptor()) {
    if (base::Error err = MixedResultMessage(message)) {
      if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> incompatible legacy stream", String());
      Abort(err);
      return err;
    }
    // An abort also closes the receiving side, which would make the last queued message look
    // final; it is then still delivered as a stream message and not as the result.
    const bool asResult = final && !aborted;
    const google::protobuf::Descriptor* type = message->GetDescriptor();
    const google::protobuf::FieldDescriptor* field =
        type->FindFieldByName(asResult ? "result_message" : "stream_message");
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      base::Error err = LegacyStreamError(base::Sprintf("%s of %s is not a message", field->name(), type->full_name()));
      Abort(err);
      return err;
    }
    google::protobuf::Message* part = message->GetReflection()->MutableMessage(message, field);
    if (!part->ParseFromArray(data, len)) {
      base::Error err = base::Errorf("rpc: cannot decode the %s stream message", part->GetTypeName());
      if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> unmarshal error", String());
      Abort(err);
      return err;
    }
  } else if (!message->ParseFromArray(data, len)) {
    base::Error err = base::Errorf("rpc: cannot decode the %s stream message", message->GetTypeName());
    if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> unmarshal error", String());
    Abort(err);
    return err;
  }
  if (final) {
    std::lock_guard relock(mu_);
    if (clientInterceptorWaitFinalMsg_) {
      // A copy, so that the interceptor's view does not depend on what the caller does with its
      // own message.
      legacyClientRecvFinalMsg_.reset(message->New());
      legacyClientRecvFinalMsg_->CopyFrom(*message);
    }
  }
  if (auto v = base::log::V(2)) v.Infof("%v.RecvProto -> return data", String());
  return {};
}

// Moves the peer's window to the connection's current target and returns the difference as extra
// credit. Going from 1000 to 4000 gives 3000 and a threshold of 2000, so a 200-byte message
// returns 3200 tokens at once. A target of 400 gives -600, which is held against later returns.
std::int64_t streamImpl::autoWindowCreditLocked() {
  const bool automatic = isServer_ ? clientUseAutoFlowControl_ : serverUseAutoFlowControl_;
  if (!automatic) return 0;
  std::shared_ptr<conn> c = wire_->connection();
  if (c == nullptr || !c->bdpEstimatorEnabled.load()) return 0;
  std::uint64_t target = c->getTargetFlowControlWindow();
  const std::uint64_t ceiling = isServer_ ? maxClientTokens_ : maxServerTokens_;
  // A ceiling of 0 means none. The next line keeps the target within the signed range before the
  // cast.
  if (ceiling > 0) target = std::min(target, ceiling);
  target = std::min<std::uint64_t>(target, std::numeric_limits<std::int64_t>::max());
  std::int64_t& window = isServer_ ? initialClientTokens_ : initialServerTokens_;
  const auto next = static_cast<std::int64_t>(target);
  if (next == window) return 0;
  const std::int64_t credit = next - window;
  window = next;
  setRecvQuotaUpdateThresholdLocked(std::max<std::int64_t>(next / 2, 1));
  return credit;
}

// The receiving side of the rule in sendProto. With 100 granted and 90 used, a 50-byte message is
// refused in plain byte units but accepted in byte-grace, which leaves the balance at -40; the
// next message with content is then refused until tokens are returned.
bool streamImpl::peerExceedsWindowLocked(std::int64_t count) const {
  if (!peerUseTokens_) return false;
  const std::int64_t balance = peerGranted_ - peerUsed_;
  if (tokenUnit_ == rpctypes::kTokenByteGrace) return balance <= 0 && count > 0;
  return count > balance;
}

bool streamImpl::queueOverrunLocked(std::size_t payloadLen) const {
  // Only a server bounds its queue, and an empty queue takes a message of any size, so a single
  // large message is not refused here.
  return isServer_ && !recv_.empty() && recvBytes_ + payloadLen > maxQueuedRecvBytes_;
}

// Settles the server's flow control from the client's opening header and returns a null status
// when the two agree. Some fields are already overwritten when a refusal is returned, so the
// caller has to abort the stream.
Status streamImpl::negotiateLocked(const StreamHeader& sh) {
  if (privacy::wrapper::RpcPropagationOption()->Load() && StreamPropagationOn() && sh.has_privacy_context()) {
    privacy::context::PrivacyContext pc = sh.privacy_context();
    privacy::privacycontext::MergeFromRequest(call_.call_context, &pc);
  }
  const std::int64_t clientTokens = sh.initial_client_tokens();
  const std::int64_t serverTokens = sh.initial_server_tokens();
  // A header that names no valid unit and does not set the message flag means plain bytes.
  rpctypes::TokenUnit unit = rpctypes::kTokenByte;
  if (sh.has_token_unit() && sh.token_unit() >= 1 && sh.token_unit() <= 3) {
    unit = static_cast<rpctypes::TokenUnit>(sh.token_unit());
  } else if (sh.has_message_based_tokens() && sh.message_based_tokens()) {
    unit = rpctypes::kTokenMessage;
  }
  if (auto v = base::log::V(2)) {
    v.Infof("current client/server/token quota config %d/%d/%s; new %d/%d/%s", initialClientTokens_,
            initialServerTokens_, rpctypes::TokenUnitString(tokenUnit_), clientTokens, serverTokens,
            rpctypes::TokenUnitString(unit));
  }
  // Seen from the server, the client's tokens limit the peer and the server's tokens limit its own
  // sends.
  peerUseTokens_ = clientTokens >= 0;
  useTokens_ = serverTokens >= 0;
  const bool tokenFree = clientTokens < 0 && serverTokens < 0;
  if (RuntimeOptions().server_allows_safe_client_flow_control_token_config.Load()) {
    initialClientTokens_ = clientTokens;
    clientUseAutoFlowControl_ = sh.automatic_client_tokens();
    initialServerTokens_ = serverTokens;
    serverUseAutoFlowControl_ = sh.automatic_server_tokens();
    tokens_ = serverTokens;
    // Only a mix of message units with byte units counts as a mismatch here; plain bytes against
    // byte-grace is accepted, and the client's unit is adopted.
    const bool oneIsMessage = (unit == rpctypes::kTokenMessage) != (tokenUnit_ == rpctypes::kTokenMessage);
    if (!tokenFree && !defaultHandlerRespectClientInitialTokens() && oneIsMessage) {
      return Status(rs::RPCSpace(), rs::kNoSuchMethod,
                    base::Sprintf("client token unit: %s semantics doesn't match server's: %s",
                                  rpctypes::TokenUnitString(unit), rpctypes::TokenUnitString(tokenUnit_)));
    }
    tokenUnit_ = unit;
  } else {
    // Without the option the client may only lower its own window: if the server permits 100, a
    // request for 200 is refused and one for 50 is taken. Automatic flags must match exactly, and
    // so must the unit unless neither side uses tokens.
    if (initialClientTokens_ >= 0 && initialClientTokens_ < clientTokens) {
      return Status(rs::RPCSpace(), rs::kNoSuchMethod,
                    base::Sprintf("client requests %d initial tokens but server permits at most %d", clientTokens,
                                  initialClientTokens_));
    }
    if (sh.automatic_client_tokens() != clientUseAutoFlowControl_) {
      return Status(rs::RPCSpace(), rs::kServerError,
                    sh.automatic_client_tokens()
                        ? "client expecting automatic client tokens, but server requests static tokens."
                        : "client expecting static client tokens, but server requests automatic tokens.");
    }
    if (sh.automatic_server_tokens() != serverUseAutoFlowControl_) {
      return Status(rs::RPCSpace(), rs::kServerError,
                    sh.automatic_server_tokens()
                        ? "client expecting automatic server tokens, but server requests static tokens."
                        : "client expecting static server tokens, but server requests automatic tokens.");
    }
    initialClientTokens_ = clientTokens;
    initialServerTokens_ = serverTokens;
    tokens_ = serverTokens;
    if (!tokenFree && unit != tokenUnit_) {
      return Status(rs::RPCSpace(), rs::kNoSuchMethod,
                    base::Sprintf("client token unit: %s doesn't match server's: %s", rpctypes::TokenUnitString(unit),
                                  rpctypes::TokenUnitString(tokenUnit_)));
    }
  }
  peerGranted_ = std::max<std::int64_t>(clientTokens, 0);
  // Sends that were waiting on the balance from before the negotiation must look again.
  tokenCond_.notify_all();
  if (!tokenFree) {
    std::weak_ptr<const streamImpl> self = weak_from_this();
    // Added only when the stream is owned by a shared pointer, since the entry needs a weak
    // reference to it.
    if (!self.expired()) call_.LazyLog(std::make_shared<flowEntry>(std::move(self)), false);
  }
  return {};
}

// Checks one incoming frame, applies its tokens and queues its message. Returns true when the
// receiving side is over, by an abort or by the end of data.
bool streamImpl::recvIncoming(const StreamHeader* sh, MessagePtr msg) {
  if (auto v = base::log::V(2)) v.Infof("%v.recvIncoming(%v, %p)", String(), sh != nullptr ? sh->ShortDebugString() : "<nil>", static_cast<const void*>(msg.get()));
  Lock lock(mu_);
  if (isServer_ && !serverReady_) {
    if (auto v = base::log::V(2)) v.Infof("%v.recvIncoming wait for server", String());
    // Frames can arrive before the server side is set up; they wait until setServerReady.
    serverCond_.wait(lock, [this] { return serverReady_; });
  }
  if (!abortStatus_.is_null()) {
    if (auto v = base::log::V(2)) v.Infof("%v skipping incoming packet after abort: %v", String(), abortStatus_.String());
    return true;
  }
  // An accepted frame shows that the server has answered, which rules out a retry.
  canRetry_ = false;
  const bool legacy = isLegacyStreamWireFormat_.load();
  lock.unlock();

  if (msg->wireSecurityLevel != call_.wire_security_level) {
    Status st(rs::RPCSpace(), rs::kError,
              base::Sprintf("unexpected security level for stream message: call.wireSecurityLevel/msg.wireSecurityLevel = %s/%s",
                            SecurityLevelName(call_.wire_security_level), SecurityLevelName(msg->wireSecurityLevel)));
    base::log::Error(st.String());
    if (auto v = base::log::V(3)) v.Infof("call = %s, msg = %s", call_.String(), msg->String());
    Abort(st.Err());
    return true;
  }
  const std::int64_t sequence = sh != nullptr ? sh->sequence() : 0;
  lock.lock();
  // Frames must arrive without gaps or repeats: after frames 0 and 1 only 2 is accepted. The
  // legacy wire format is exempt, and a missing header counts as sequence 0.
  if (!legacy && sequence != numRecv_) {
    Status st(rs::RPCSpace(), rs::kError, base::Sprintf("stream out of order: want %d got %d", numRecv_, sequence));
    lock.unlock();
    base::log::Error(st.String());
    Abort(st.Err());
    return true;
  }
  ++numRecv_;
  lock.unlock();
  // The peer's abort. This flag ends the stream with an error even if the status says OK, as a
  // regular end arrives as end_of_data.
  if (sh != nullptr && sh->end_of_stream()) {
    Status st = base::status::FromProto(sh->status());
    if (!st.ok()) {
      Abort(st.Err());
    } else {
      Abort(Status(rs::RPCSpace(), rs::kError, "EndOfStream received with status OK").Err());
    }
  }
  lock.lock();
  // Has to run before the frame's own tokens are added below, because the negotiation sets the
  // balance outright.
  if (isServer_ && sh != nullptr && sequence == 0 && !legacy) {
    Status failed = negotiateLocked(*sh);
    if (!failed.is_null()) {
      abortUnlocked(lock, failed.Err());
      return true;
    }
  }
  const bool tokensReturned = sh != nullptr && sh->tokens() != 0;
  if (tokensReturned) tokens_ += sh->tokens();
  const bool pureControl = sh != nullptr && sh->pure_control_message();
  // Every message is held to the window and the queue's bound, also one whose frame has just
  // aborted the stream (its end_of_stream): the abort then stands and the message is dropped.
  if (!pureControl) {
    const std::int64_t count = countOf(msg->pay.size());
    if (peerExceedsWindowLocked(count) || queueOverrunLocked(msg->pay.size())) {
      abortUnlocked(lock, Status(rs::RPCSpace(), rs::kFlowControlDenyNonretryable,
                                 "stream peer exceeded its flow-control window")
                              .Err());
      return true;
    }
    peerUsed_ += count;
  }
  msg->hd.PureControlMessage = pureControl;
  if (isServer_) {
    runHooks(call_, hookStreamMessageReceived, &msg->hd);
  } else {
    runHooksLocked(call_, hookStreamMessageReceived, &msg->hd);
    // The response's privacy context is merged only from a frame that ends the data or the stream.
    if (sh != nullptr && (sh->end_of_data() || sh->end_of_stream()) && sh->has_privacy_context()) {
      runHooksLocked(call_, hookClientResponseReceived, &msg->hd);
      privacy::propagation::MergeFromStreamResponse(call_.call_context, &sh->privacy_context());
    }
  }
  if (!pureControl) {
    if (isServer_) {
      std::lock_guard callLock(call_.mu);
      ++call_.num_message_recv;
    } else {
      ++call_.num_message_recv;
    }
    if (auto v = base::log::V(2)) v.Infof("s.recv.pushBack(%d bytes)", msg->pay.size());
    recvBytes_ += msg->pay.size();
    recv_.push_back(std::move(msg));
  }
  const bool closing = !recvClosed_ && sh != nullptr && sh->end_of_data();
  if (closing) recvClosed_ = true;
  // Both directions are closed, so the sender is told to stop after the commands still queued.
  if (recvClosed_ && sendClosed_) queueLocked(emptyCmd{});
  // Copied while the lock is held, because it is returned after the release.
  const bool over = recvClosed_;
  lock.unlock();
  // The waiters are woken once the lock is free, so that none wakes only to wait for it.
  if (tokensReturned) tokenCond_.notify_all();
  // A control frame that does not end the data brings nothing for a reader, so nobody is woken for
  // it.
  if (!pureControl || closing) recvCond_.notify_all();
  return over;
}

// The sender task.

void streamImpl::drainTask() {
  Lock lock(mu_);
  drainLocked(lock);
  drainScheduled_ = false;
  senderCond_.notify_all();
  // Once the lock is released the stream may be destroyed: nothing of it is touched after.
}

// Carries out commands in queue order until the queue is empty or the stream is over. It also
// picks up commands that other threads queue during a write.
void streamImpl::drainLocked(Lock& lock) {
  while (!send_.empty() && !writing_ && !senderDone_) {
    command cmd = std::move(send_.front());
    send_.pop_front();
    // The bytes leave the count before the write starts, so the bound covers what is waiting and
    // not the frame being written.
    takeQueuedLocked(cmd);
    writing_ = true;
    const bool over = runLocked(lock, cmd);
    writing_ = false;
    if (over) windUpLocked();
  }
}

void streamImpl::windUpLocked() {
  // Commands left behind can only be completions that a waiting CloseSend needs.
  for (command& cmd : send_) {
    if (auto* c = std::get_if<std::shared_ptr<closeSendCmd>>(&cmd)) {
      (*c)->err = abortStatus_.is_null() ? base::Error(kErrStreamClosed) : abortStatus_.Err();
      (*c)->done = true;
    }
  }
  // The byte count is reset together with the queue it describes, and senderDone_ keeps
  // scheduleDrainLocked from starting another task.
  send_.clear();
  queuedSendBytes_ = 0;
  senderDone_ = true;
  tokenCond_.notify_all();
  senderCond_.notify_all();
}

// Carries out one command and returns true when it was the last, which is the case for an abort
// and for the empty command. `written` receives the result of a send only.
bool streamImpl::runLocked(Lock& lock, command& cmd, base::Error* written) {
  if (auto* s = std::get_if<sendCmd>(&cmd)) {
    // Nothing may follow the abort frame, so a later send is dropped.
    if (abortSent_) return false;
    StreamHeader sh;
    base::Error err = writeFrameLocked(lock, sh, s->msg.get());
    if (written != nullptr) *written = std::move(err);
  } else if (auto* c = std::get_if<std::shared_ptr<closeSendCmd>>(&cmd)) {
    closeSendCmd& close = **c;
    // After an abort no end of data is announced; the waiting CloseSend gets the abort's error.
    if (!abortStatus_.is_null()) {
      close.err = abortStatus_.Err();
    } else {
      StreamHeader sh;
      sh.set_end_of_data(true);
      // Marks the frame as carrying no message, so that the receiver does not queue an empty one.
      if (close.msg == nullptr) sh.set_pure_control_message(true);
      close.err = writeFrameLocked(lock, sh, close.msg.get());
    }
    close.done = true;
    tokenCond_.notify_all();
  } else if (auto* a = std::get_if<abortCmd>(&cmd)) {
    // A client whose call has not gone out has nobody to tell.
    if (isServer_ || numSend_ > 0) {
      StreamHeader sh;
      sh.set_end_of_stream(true);
      sh.set_pure_control_message(true);
      a->st.ToProto(sh.mutable_status());
      std::ignore = writeFrameLocked(lock, sh, nullptr);
    }
    abortSent_ = true;
    return true;
  } else if (auto* q = std::get_if<addRecvQuotaCmd>(&cmd)) {
    // Only the sender keeps these sums. They wait for a flush or for the next frame of any kind.
    pendingTokens_ += q->newTokens;
    pendingPeerInitialTokens_ = q->peerInitialTokens;
    flushTokensLocked(lock);
  } else if (auto* t = std::get_if<setRecvQuotaUpdateThresholdCmd>(&cmd)) {
    quotaUpdateThreshold_ = t->n;
    // A lower threshold may release tokens that were held back until now.
    flushTokensLocked(lock);
  } else {
    return true;
  }
  return false;
}

// Sends returned tokens in a frame of their own once enough have gathered, which saves a frame per
// message. By default that is half the peer's window and at least 1: with a window of 100, a
// return of 30 waits, and 25 more make 55, which is sent.
void streamImpl::flushTokensLocked(Lock& lock) {
  if (pendingTokens_ <= 0 || abortSent_) return;
  const std::int64_t threshold =
      quotaUpdateThreshold_ > 0 ? quotaUpdateThreshold_ : std::max<std::int64_t>(pendingPeerInitialTokens_ / 2, 1);
  if (pendingTokens_ < threshold) return;
  StreamHeader sh;
  sh.set_pure_control_message(true);
  std::ignore = writeFrameLocked(lock, sh, nullptr);
}

// Numbers the frame, adds the gathered tokens and writes it with mu_ released. Callers must have
// set writing_, which keeps the numbers and the writes in the same order.
base::Error streamImpl::writeFrameLocked(Lock& lock, StreamHeader& sh, const message* payload) {
  sh.set_sequence(numSend_++);
  // Any frame takes the waiting tokens along, so an ordinary send can make a separate token frame
  // unnecessary.
  if (pendingTokens_ > 0) {
    sh.set_tokens(pendingTokens_);
    pendingTokens_ = 0;
  }
  // Only a client's first frame proposes the flow-control settings; the server reads them in
  // negotiateLocked.
  if (!isServer_ && sh.sequence() == 0) {
    fillOpeningHeaderLocked(sh);
    firstPureControl_ = sh.pure_control_message();
  }
  lock.unlock();
  base::Error err = wire_->writeStreamFrame(sh, payload);
  lock.lock();
  // A failed write aborts the stream. The abort frame itself is left out, since its failure would
  // otherwise ask for another abort.
  if (err && !sh.end_of_stream()) abortUnlocked(lock, err);
  return err;
}

}  // namespace rpc
