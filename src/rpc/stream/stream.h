// The stream layer of the in-house RPC (rpc/stream/): flow-controlled streams with their sender
// task and receive path, and the legacy stream headers of responses. It uses the core, the wire,
// the call, the hooks, the connections and the server.
//
// rpc::streamImpl, the framework's rpc::Stream (rpc/call/call_stream.h): the messages of one
// streaming call in both directions, with token-based flow control counted in messages or in
// payload bytes.
//
// Application threads send and receive; the call's frames reach the stream through
// recvIncoming (on the client with the call's lock held, on the server without it); the
// stream's sender task drains the commands that the application side queues (messages,
// returned tokens, half-close, abort) and writes them through the stream's streamWire. The
// task runs on the process's background pool (base::RunInBackground) only while commands wait,
// so a stream makes no thread of its own; a stream whose sender task cannot be started (no
// thread) fails with the resource status and abandons its connection. A message or returned
// tokens given while nothing is queued or being written are written on the giving thread
// instead, as the sender task would have written them next, so that an uncontended stream costs
// no hand-over per message; a send written so returns its write's failure. The send queue holds
// at most kMaxQueuedSendBytes of messages. The first frame a server receives fixes the
// flow-control configuration.
//
// Every operation may be called from any thread. One mutex per stream guards its state; on the
// client a call's lock is taken before the stream's, on the server the stream's before the
// call's. Serialisation and decoding run outside the lock. A stream must outlive the call's use
// of it; destroying it waits for a sender task that runs and carries what is still queued out on
// the destroying thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/status/status.h"
#include "debug/web/html.h"
#include "rpc/call/call_stream.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/wire/message.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class Call;
class conn;
class StreamDesc;
class RPC_Response;
class StreamHeader;

// Returned by sends that find the send direction closed, and by a second CloseSend.
inline constexpr base::Sentinel kErrStreamClosed{"stream closed"};
// Returned by a send that the window can never, or a non-blocking send that cannot now, admit.
inline constexpr base::Sentinel kErrNotEnoughTokens{"not enough tokens"};

// Where a stream's frames are written, one at a time and in order.
class streamWire {
 public:
  virtual ~streamWire() = default;
  // Writes one frame with header `sh` and, unless it is a pure control frame, `payload`'s bytes.
  // Called by one thread at a time, in frame order: the stream's sender task, or a thread that
  // carries its own command out while nothing is queued.
  virtual base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) = 0;
  // The connection whose bandwidth-delay estimate sizes automatic windows; null when there is
  // none (yet). Any thread.
  virtual std::shared_ptr<conn> connection() const = 0;
};

// The most payload bytes a server stream's receive queue holds for its handler, whatever the
// client declared (token-free included): a message that would take a queue that is not empty
// past it aborts the stream with the flow-control status of a window overrun. It lies above the
// largest automatic window, so that a client within its window meets it only with messages of
// many MiB; an empty queue takes any one message.
inline constexpr std::size_t kMaxQueuedRecvBytes = 64 << 20;

// The most payload bytes of messages a stream's send queue holds while the sender writes those
// before them: a blocking send that would take a queue that holds messages past it waits for
// room (until the stream is aborted, which the end of a client call's context or deadline does);
// a non-blocking one fails with RPC FLOW_CONTROL_DENY_RETRYABLE "stream send queue full" and
// leaves the stream as it is. A queue without messages takes any one message.
inline constexpr std::size_t kMaxQueuedSendBytes = 64 << 20;

// How a stream starts out: its unit, windows, ceilings and automatic-window flags.
struct streamConfig {
  bool isServer = false;
  rpctypes::TokenUnit tokenUnit = rpctypes::kTokenMessage;
  std::int64_t initialClientTokens = -1;  // below 0: the client sends without tokens
  std::int64_t initialServerTokens = -1;  // below 0: the server sends without tokens
  std::uint64_t maxClientTokens = 0;      // 0: no ceiling but the connection's target window
  std::uint64_t maxServerTokens = 0;
  bool clientUseAutoFlowControl = false;
  bool serverUseAutoFlowControl = false;
  // Set only for a legacy stream received into the mixed wrapper message.
  const google::protobuf::Message* streamType = nullptr;
  // On the server: the bound of the receive queue in payload bytes.
  std::size_t maxQueuedRecvBytes = kMaxQueuedRecvBytes;
};

// The configuration of a description's stream: unit "MESSAGE", "BYTE" or "BYTEGRACE" (anything
// else counts messages), "AUTOMATIC" BYTEGRACE with both windows sized automatically; a window
// of 0 is none (sending without tokens); a ceiling of 0 is none.
streamConfig streamConfigOf(const StreamDesc& sd, bool isServer);

// On the server, take the client's requested unit without the MESSAGE-semantics check; off
// unless a test turns it on.
bool defaultHandlerRespectClientInitialTokens();
void SetDefaultHandlerRespectClientInitialTokensForTest(bool on);

class streamImpl final : public Stream, public std::enable_shared_from_this<streamImpl> {
 public:
  // A stream of `call` whose sender task writes through `wire`. Make it with std::make_shared
  // (the request trace holds it weakly). `call` must outlive the stream. On the server, frames
  // wait in recvIncoming until setServerReady.
  streamImpl(Call& call, std::unique_ptr<streamWire> wire, const streamConfig& config);
  ~streamImpl() override;
  streamImpl(const streamImpl&) = delete;
  streamImpl& operator=(const streamImpl&) = delete;

  // "rpc.streamImpl(<call>)".
  std::string String() const;
  // The flow section of the request trace: "<i>RPC: [Stream Flow] Available Tokens:N</i>".
  debug::web::SafeHtml HTML() const;

  // rpctypes::Stream.
  void Abort(base::Error err) override;
  void AddRecvQuota(std::int64_t count) override;
  base::Error CloseSend() override;
  bool IsQuotaBytes() const override;
  base::Error NonBlockingSendProto(const google::protobuf::Message& message) override;
  std::tuple<rpctypes::Peer, std::string, bool> Peer() const override;
  base::Error RecvProto(google::protobuf::Message* message) override;
  base::Error SendProto(const google::protobuf::Message& message) override;
  std::pair<std::int64_t, bool> SendQuota() const override;
  void SetRecvQuotaUpdateThreshold(std::int64_t count) override;
  rpctypes::TokenUnit TokenUnit() const override;

  // Stream.
  void initPeer(std::string raddr, rpctypes::Peer peer) override;
  bool recvIncoming(const StreamHeader* sh, MessagePtr msg) override;
  void setLegacyStreamWireFormat() override;
  bool legacyStreamWireFormat() const override;

  // The server's handler has taken the stream: frames are received from now on.
  void setServerReady();
  // A client's call has ended, with `err` or without error: an error aborts the stream with it;
  // without one, a stream whose receiving is over has its sending closed too (later sends and
  // CloseSend give "stream closed", what was received is still read to its end), and any other
  // stream is aborted with "stream closed". Nothing happens to a finished stream.
  void callEnded(const base::Error& err);
  // Half-closes after sending `last` (blocking for tokens); a send error is returned first.
  base::Error closeSendWithMessage(const google::protobuf::Message& last);
  // Keep the last message received in legacyClientRecvFinalMsg (for a client interceptor).
  void setClientInterceptorWaitFinalMsg();
  // The last message of a legacy stream, when kept; none otherwise.
  std::shared_ptr<google::protobuf::Message> legacyClientRecvFinalMsg() const;
  // The abort status; null while the stream is not aborted.
  base::status::Status abortStatus() const override;
  // The stream may still be retried: no frame has been accepted yet.
  bool canRetry() const;
  // A client's stream whose call failed may be sent again: rpc_stream_retry is on, no frame has
  // been accepted, at most the first frame has gone out and it carried a message, and the
  // stream is not aborted.
  bool retryAllowed() const;
  // Waits until the sender task has wound up (both directions closed, or the stream aborted).
  void awaitSenderDone();
  // Waits until the sender task has written every command queued so far (or wound up), so that
  // the call's last hooks never run beside a frame being written.
  void awaitSendsWritten();

  // For tests and fuzz targets: what the receive path admitted of the peer.
  struct recvWindow {
    bool peerUseTokens = false;
    rpctypes::TokenUnit unit = 0;
    std::int64_t granted = 0;  // the peer's window plus the tokens returned to it
    std::int64_t queued = 0;   // the tokens of the messages received and not yet taken
    std::size_t queuedBytes = 0;  // their payload bytes
    std::size_t largest = 0;   // the largest payload queued
  };
  recvWindow TestOnlyRecvWindow() const;
  // For tests: the payload bytes of the messages in the send queue, now and at most so far.
  struct sendQueue {
    std::size_t queuedBytes = 0;
    std::size_t peakBytes = 0;
  };
  sendQueue TestOnlySendQueue() const;

 private:
  struct sendCmd {
    MessagePtr msg;
  };
  struct closeSendCmd {
    MessagePtr msg;  // the last message, or none
    bool done = false;
    base::Error err;
  };
  struct abortCmd {
    base::status::Status st;
  };
  struct addRecvQuotaCmd {
    std::int64_t newTokens = 0;
    std::int64_t peerInitialTokens = 0;
  };
  struct setRecvQuotaUpdateThresholdCmd {
    std::int64_t n = 0;
  };
  struct emptyCmd {};
  using command = std::variant<sendCmd, std::shared_ptr<closeSendCmd>, abortCmd, addRecvQuotaCmd,
                               setRecvQuotaUpdateThresholdCmd, emptyCmd>;
  using Lock = std::unique_lock<std::mutex>;

  base::Error sendProto(const google::protobuf::Message& message, bool blocking,
                        const std::shared_ptr<closeSendCmd>& close);
  base::Error closeSend(const google::protobuf::Message* last);
  // The payload bytes of the message `cmd` carries; 0 for a command without one.
  static std::size_t payloadBytesOf(const command& cmd);
  // REQUIRES: mu_ is held (all below).
  // Whether a message of `payloadLen` bytes would take a send queue that holds messages past its
  // bound.
  bool sendQueueFullLocked(std::size_t payloadLen) const;
  // Queues `cmd` and starts the sender task unless it runs or a command is being carried out.
  void queueLocked(command cmd);
  // Accounts for `cmd`, just taken off the queue, and wakes the sends that wait for room.
  void takeQueuedLocked(const command& cmd);
  // Starts the sender task when commands wait and nothing carries them out; without a thread
  // for it, the stream fails (senderUnavailableLocked).
  void scheduleDrainLocked();
  // No task can carry the queued commands out (`err`, the pool's): the stream ends aborted with
  // the resource status (NoThreadStatus) unless it was already aborted, the sender winds up, and
  // the connection is abandoned so that the peer sees the stream end (on a client, only once its
  // first frame went out: before that the peer knows nothing of it).
  void senderUnavailableLocked(const base::Error& err);
  // Carries `cmd` out on this thread, as the sender task would, when nothing is queued or being
  // carried out and the frame is not a client's first, and returns the error its frame's write
  // failed with (which has aborted the stream); else queues it and returns none. Releases mu_
  // around a write.
  base::Error runOrQueueLocked(Lock& lock, command cmd);
  void addRecvQuotaLocked(Lock& lock, std::int64_t n);
  void setRecvQuotaUpdateThresholdLocked(std::int64_t n);
  // The fields of a client's first frame: the windows, unit and automatic flags.
  void fillOpeningHeaderLocked(StreamHeader& sh) const;
  bool finishedLocked() const { return recvClosed_ && sendClosed_; }
  // The tokens a message of `payloadLen` bytes costs in this stream's unit.
  std::int64_t countOf(std::size_t payloadLen) const;
  // First-message negotiation on the server; the failure's status, null on success.
  base::status::Status negotiateLocked(const StreamHeader& sh);
  // Whether a message of `count` tokens exceeds what the peer was granted.
  bool peerExceedsWindowLocked(std::int64_t count) const;
  // Whether a message of `payloadLen` bytes would take a server's queue past its bound.
  bool queueOverrunLocked(std::size_t payloadLen) const;
  // The automatic window's extra credit for one message taken by the application.
  std::int64_t autoWindowCreditLocked();
  // Abort without the lock: `lock` is released around it and taken again.
  void abortUnlocked(Lock& lock, base::Error err);

  // The sender task: drains the queue, then ends until a command is queued again.
  void drainTask();
  // Carries the queued commands out in order until none is left or one winds the sender up.
  // REQUIRES: writing_ is not set.
  void drainLocked(Lock& lock);
  // After an abort or the last command: completes waiting CloseSends, drops the rest; nothing is
  // carried out after.
  void windUpLocked();
  // Carries one command out (the sender task, or runOrQueueLocked); whether it winds the sender up.
  // The error of a message's write goes to `written` when given.
  // REQUIRES: writing_ is set by the caller; mu_ is released around a write.
  bool runLocked(Lock& lock, command& cmd, base::Error* written = nullptr);
  // Numbers `sh`, adds the pending tokens (and the opening fields to a client's first frame)
  // and writes it; a failed write aborts the stream. Releases mu_ around the write.
  base::Error writeFrameLocked(Lock& lock, StreamHeader& sh, const message* payload);
  // Sends the returned tokens in a control frame once they reach the update threshold (half
  // the peer's window while none is set).
  void flushTokensLocked(Lock& lock);

  const bool isServer_;
  Call& call_;
  const std::unique_ptr<streamWire> wire_;
  rpctypes::TokenUnit tokenUnit_;  // guarded by mu_ (negotiation may change it)
  const google::protobuf::Message* const streamType_;
  const std::size_t maxQueuedRecvBytes_;

  mutable std::mutex mu_;
  std::int64_t numSend_ = 0;  // written by the thread carrying a command out (writing_)
  std::int64_t numRecv_ = 0;
  bool canRetry_ = true;
  std::int64_t initialClientTokens_;
  std::int64_t initialServerTokens_;
  std::uint64_t maxClientTokens_;
  std::uint64_t maxServerTokens_;
  bool clientUseAutoFlowControl_;
  bool serverUseAutoFlowControl_;
  bool useTokens_;
  bool peerUseTokens_;
  rpctypes::Peer peer_;
  std::string raddr_;
  bool peerInited_ = false;
  base::status::Status abortStatus_;
  std::atomic<bool> isLegacyStreamWireFormat_{false};
  std::shared_ptr<google::protobuf::Message> legacyClientRecvFinalMsg_;
  bool clientInterceptorWaitFinalMsg_ = false;
  std::deque<MessagePtr> recv_;
  std::size_t recvBytes_ = 0;  // the payload bytes in recv_
  bool recvClosed_ = false;
  std::condition_variable recvCond_;
  std::deque<command> send_;
  std::size_t queuedSendBytes_ = 0;      // the payload bytes of the messages in send_
  std::size_t peakQueuedSendBytes_ = 0;  // the most there have been
  int roomWaiters_ = 0;                  // blocking sends waiting on tokenCond_ for room in send_
  bool sendClosed_ = false;
  std::condition_variable senderCond_;  // a command carried out, the task ended or wound up
  bool senderDone_ = false;             // wound up: queued commands are no longer carried out
  bool drainScheduled_ = false;         // the sender task is queued on the pool or running
  // A command is being carried out, by the sender task or by the thread that gave it; the
  // fields the sender uses below are then that thread's.
  bool writing_ = false;
  std::int64_t tokens_;
  // Signalled when tokens_, sendClosed_ or the abort state changes, a close completes, or (with
  // roomWaiters_) a message leaves send_.
  std::condition_variable tokenCond_;
  bool serverReady_ = false;
  std::condition_variable serverCond_;
  // The thread carrying a command out only: the update threshold and the tokens returned but
  // not yet sent.
  std::int64_t quotaUpdateThreshold_ = 0;
  std::int64_t pendingTokens_ = 0;
  std::int64_t pendingPeerInitialTokens_ = 0;
  bool abortSent_ = false;
  bool firstPureControl_ = false;  // the first frame sent carried no message
  // What the peer may send: its window plus the credits returned, and what it has sent.
  std::int64_t peerGranted_ = 0;
  std::int64_t peerUsed_ = 0;
};

// The stream header of a response for a stream's receive path. A response without one marks
// the call's stream (when it has one) as legacy and gets a header from its legacy fields:
// sequence from seqno (also stored as the call's), end_of_data on the final response, and for
// an error status the status with end_of_stream. REQUIRES: call.mu is held.
StreamHeader streamingResponse(Call& call, const RPC_Response& resp);

}  // namespace rpc
