/*
 * Drives streamImpl directly: the peer's frames are handed to recvIncoming, and the frames the
 * stream writes are captured by a recording wire. The stream writes from a sender task, so tests
 * wait for a number of frames before they look at them. Make replaces the fixture's stream, which
 * gives each row of a table a fresh one while the Call stays the same. Flags and the handler
 * default are process-wide, so SetUp puts the common ones into a known state and a test that
 * changes others sets them back itself.
 */
#include "rpc/stream/stream.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/eof.h"
#include "base/flag/flag.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/call/call.h"
#include "rpc/client/stream_client.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/conn/conn.h"
#include "rpc/core/errors.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/server/server_response.h"
#include "rpc/start/init.h"
#include "rpc/wire/wire_status.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;
using google::protobuf::BytesValue;

// Records the frames a stream's sender task writes; fails each write with `fail` when set.
class RecordingWire final : public streamWire {
 public:
  struct Frame {
    StreamHeader sh;
    std::string payload;
  };

  // The frame is recorded even when `fail` is set, so a failed write still counts for Await and
  // Count. The payload is copied into a string, so a recorded frame does not depend on how long
  // the stream keeps the message.
  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    std::lock_guard lock(mu_);
    frames_.push_back({sh, payload != nullptr ? std::string(base::AsString(payload->pay)) : std::string()});
    cv_.notify_all();
    return fail;
  }
  std::shared_ptr<conn> connection() const override { return connection_; }

  // Waits until `n` frames have been written and answers them all (fewer after a minute).
  std::vector<Frame> Await(std::size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::minutes(1), [&] { return frames_.size() >= n; }))
        << "frames written: " << frames_.size();
    return frames_;
  }
  // Does not wait, so the number is final only once the sender task has finished, for example
  // after awaitSenderDone.
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }

  base::Error fail;  // set before the stream writes
  // Copied from the fixture by Make; null unless the test set a connection there first.
  std::shared_ptr<conn> connection_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
};

// A message that serializes to exactly `wireLen` bytes: Sized(100) holds 98 bytes of value plus
// one tag byte and one length byte. It holds for 3 to 129. An empty value is left out of the
// encoding altogether, so 2 would give 0 bytes, and a value of 128 bytes or more needs a second
// length byte.
BytesValue Sized(std::size_t wireLen) {
  BytesValue v;
  v.set_value(std::string(wireLen - 2, 'x'));  // tag and length take two bytes below 128
  return v;
}

MessagePtr Incoming(const std::string& payload, SecurityLevel level = SecurityLevel::kNone) {
  MessagePtr m = msgalloc(payload.size());
  if (!payload.empty()) std::memcpy(m->buf->data(), payload.data(), payload.size());
  // `pay` is a view into the message's own buffer, so it lives as long as the message. An empty
  // payload skips the copy and allows for a null buffer.
  m->pay = base::ByteView(m->buf != nullptr ? m->buf->data() : nullptr, payload.size());
  m->wireSecurityLevel = level;
  return m;
}

StreamHeader Header(std::int64_t sequence) {
  StreamHeader sh;
  sh.set_sequence(sequence);
  return sh;
}

// Holds one call and the stream under test. A test calls Make, feeds frames in with Deliver, and
// reads what came out through `wire_`, the stream's application methods and AbortStatus.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    Init();
    // The same default is set again in TearDown, because the negotiation test switches it on for
    // some rows. Flag setters return an error, so ASSERT_FALSE here means that the flag was set.
    SetDefaultHandlerRespectClientInitialTokensForTest(false);
    ASSERT_FALSE(base::flag::Set("rpc_enable_grace_mode", "true"));
    ASSERT_FALSE(base::flag::Set("rpc_server_allows_safe_client_flow_control_token_config", "true"));
  }
  void TearDown() override {
    stream_.reset();
    SetDefaultHandlerRespectClientInitialTokensForTest(false);
  }

  streamImpl& Make(const streamConfig& config) {
    auto wire = std::make_unique<RecordingWire>();
    // The raw pointer is taken before the wire moves into the stream, which owns it from then on.
    // It is good until the next Make or TearDown drops that stream.
    wire_ = wire.get();
    wire_->connection_ = connection_;
    stream_ = std::make_shared<streamImpl>(call_, std::move(wire), config);
    return *stream_;
  }
  // The client tokens are the window the client spends and the server tokens the one the server
  // spends, whichever side is under test. For this client the first number therefore limits
  // SendProto and the second limits what Deliver may bring in; for Server it is the other way
  // round. A value of -1 sets no limit.
  static streamConfig Client(rpctypes::TokenUnit unit, std::int64_t clientTokens, std::int64_t serverTokens) {
    return {.isServer = false, .tokenUnit = unit, .initialClientTokens = clientTokens,
            .initialServerTokens = serverTokens};
  }
  static streamConfig Server(rpctypes::TokenUnit unit, std::int64_t clientTokens, std::int64_t serverTokens) {
    return {.isServer = true, .tokenUnit = unit, .initialClientTokens = clientTokens,
            .initialServerTokens = serverTokens};
  }

  // The client's receive path runs with the call's lock held, the server's without it.
  bool Deliver(const StreamHeader* sh, const std::string& payload, SecurityLevel level = SecurityLevel::kNone) {
    // True means that receiving is over, through an abort or through the peer's last frame. A last
    // frame with a message returns true although the message can still be read.
    if (serverSide_) return stream_->recvIncoming(sh, Incoming(payload, level));
    std::lock_guard lock(call_.mu);
    return stream_->recvIncoming(sh, Incoming(payload, level));
  }

  Status AbortStatus() const { return stream_->abortStatus(); }

  // Delivers messages of `sizes` bytes as frames 0, 1, ..., the first with the fields of
  // `opening`; the application takes the first message before the rest when `takeFirst`. The
  // index of the frame that ended receiving, -1 for none.
  int DeliverSized(const std::vector<std::size_t>& sizes, bool takeFirst, const StreamHeader& opening = {}) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Only frame 0 carries the opening fields, and its sequence is overwritten, so the caller
      // need not set one.
      StreamHeader sh = i == 0 ? opening : StreamHeader();
      sh.set_sequence(static_cast<std::int64_t>(i));
      if (Deliver(&sh, Sized(sizes[i]).SerializeAsString())) return static_cast<int>(i);
      BytesValue got;
      // Taking the first message frees its share of the window and of the queue before the next
      // frame arrives.
      if (i == 0 && takeFirst) {
        EXPECT_FALSE(stream_->RecvProto(&got));
      }
    }
    return -1;
  }
  // The stream was aborted as a peer past its window is.
  void ExpectWindowOverrun() const {
    EXPECT_EQ(AbortStatus().code(), rs::kFlowControlDenyNonretryable);
    EXPECT_EQ(AbortStatus().message(), "stream peer exceeded its flow-control window");
  }

  // Declared before `stream_`, so it is destroyed after the stream that was built on it.
  Call call_;
  std::shared_ptr<conn> connection_;
  std::shared_ptr<streamImpl> stream_;
  RecordingWire* wire_ = nullptr;
  // Selects only how Deliver calls the stream. The side the stream plays comes from its config, so
  // a test of a server stream sets this and also uses Server().
  bool serverSide_ = false;
};

// Sequence and abort.

TEST_F(StreamTest, OutOfOrderFrameAbortsAndControlFramesCount) {
  // The control frame queues nothing for the application but still uses up sequence 1. After
  // frames 0 and 1 the stream expects 2, so frame 3 aborts it. Frame 2, which would have been the
  // right one, then comes too late.
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  ASSERT_FALSE(stream_->SendProto(Sized(3)));  // the call is out: an abort is sent
  StreamHeader first = Header(0);
  StreamHeader control = Header(1);
  control.set_pure_control_message(true);
  EXPECT_FALSE(Deliver(&first, Sized(3).SerializeAsString()));
  EXPECT_FALSE(Deliver(&control, ""));
  StreamHeader third = Header(3);
  EXPECT_TRUE(Deliver(&third, Sized(3).SerializeAsString()));

  const Status st = AbortStatus();
  EXPECT_EQ(st.code(), rs::kError);
  EXPECT_EQ(st.message(), "stream out of order: want 2 got 3");
  // A frame after the abort is dropped: nothing more is queued.
  StreamHeader next = Header(2);
  EXPECT_TRUE(Deliver(&next, Sized(3).SerializeAsString()));
  BytesValue got;
  EXPECT_FALSE(stream_->RecvProto(&got));  // the one message accepted before the abort
  base::Error err = stream_->RecvProto(&got);
  ASSERT_TRUE(err);
  EXPECT_EQ(base::status::FromError(err).first.message(), "stream out of order: want 2 got 3");
  // The peer is told with end_of_stream and the status.
  const auto frames = wire_->Await(2);
  // Each direction has its own count: the opening message was this side's frame 0, so the abort
  // goes out as frame 1, whatever sequences the peer used.
  EXPECT_EQ(frames.back().sh.sequence(), 1);
  EXPECT_TRUE(frames.back().sh.end_of_stream());
  EXPECT_EQ(frames.back().sh.status().message(), "stream out of order: want 2 got 3");
}

TEST_F(StreamTest, WireSecurityLevelMismatchAborts) {
  // The message's level is compared with the call's, so a message with integrity protection is
  // still refused when the call has privacy. The sequence is right, which leaves the level as the
  // only reason to abort.
  call_.wire_security_level = SecurityLevel::kPrivacy;
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  StreamHeader sh = Header(0);
  EXPECT_TRUE(Deliver(&sh, "x", SecurityLevel::kIntegrity));
  EXPECT_EQ(AbortStatus().code(), rs::kError);
  EXPECT_EQ(AbortStatus().message(),
            "unexpected security level for stream message: call.wireSecurityLevel/msg.wireSecurityLevel = "
            "INTEGRITY_AND_PRIVACY/INTEGRITY_ONLY");
}

// end_of_stream is the ending that carries an error. A peer that sends it with an OK status has
// given no error to pass on, so the stream makes its own kError and does not treat the frame as a
// normal end.
TEST_F(StreamTest, EndOfStreamAbortsWithItsStatusOrWithTheOkComplaint) {
  struct Case {
    Status sent;
    rs::Code code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Status(rs::RPCSpace(), rs::kServerError, "handler failed"), rs::kServerError, "handler failed"},
      {Status(), rs::kError, "EndOfStream received with status OK"},
  };
  for (const Case& c : cases) {
    // A stream that has aborted stays aborted, so each row needs a new one.
    Make(Client(rpctypes::kTokenMessage, -1, -1));
    StreamHeader sh = Header(0);
    sh.set_end_of_stream(true);
    sh.set_pure_control_message(true);
    c.sent.ToProto(sh.mutable_status());
    EXPECT_TRUE(Deliver(&sh, ""));
    EXPECT_EQ(AbortStatus().code(), c.code) << c.message;
    EXPECT_EQ(AbortStatus().message(), c.message);
  }
}

// Negotiation on the server's first frame.

TEST_F(StreamTest, FirstFrameNegotiation) {
  // One row is one server stream and the first frame of its client. The frame is either accepted,
  // and the stream then works in the unit `unitAfter`, or it aborts the stream with `code` and
  // `message`.
  struct Case {
    std::string name;
    rpctypes::TokenUnit serverUnit;
    std::int64_t serverClientWindow;
    bool serverAutomaticClient;
    std::string header;  // fields of the first frame, text form
    // Value of the flag that lets the server take the client's flow-control declaration. With it
    // off, the declaration is checked against the server's own configuration: 20 client tokens
    // against a window of 10 are refused, while 5 in the same unit pass.
    bool safe;
    // The handler default of taking the client's settings. It is what separates the first two
    // rows: the same BYTE request to a MESSAGE server is refused without it and switches the
    // stream to BYTE with it.
    bool respect;
    rs::Code code;  // 0: accepted
    std::string message;
    // Compared only in accepted rows; refused rows leave it 0.
    rpctypes::TokenUnit unitAfter;
  };
  // The two modes word a unit mismatch differently: "BYTE semantics doesn't match" with the safe
  // flag on, "BYTE doesn't match" with it off. The text therefore also shows which check refused
  // the frame. The BYTEGRACE row declares no initial tokens, and that is why a MESSAGE server
  // accepts its unit.
  const std::vector<Case> cases = {
      {"byte asked of a message server", rpctypes::kTokenMessage, 8, false,
       "token_unit: BYTE initial_client_tokens: 100", true, false, rs::kNoSuchMethod,
       "client token unit: BYTE semantics doesn't match server's: MESSAGE", 0},
      {"the handler switch takes the client's unit", rpctypes::kTokenMessage, 8, false,
       "token_unit: BYTE initial_client_tokens: 100", true, true, 0, "", rpctypes::kTokenByte},
      {"message_based_tokens alone asks MESSAGE", rpctypes::kTokenByte, 8, false,
       "message_based_tokens: true initial_client_tokens: 4", true, false, rs::kNoSuchMethod,
       "client token unit: MESSAGE semantics doesn't match server's: BYTE", 0},
      {"AUTOMATIC without message_based_tokens asks BYTE", rpctypes::kTokenMessage, 8, false,
       "token_unit: AUTOMATIC initial_client_tokens: 4", true, false, rs::kNoSuchMethod,
       "client token unit: BYTE semantics doesn't match server's: MESSAGE", 0},
      {"a token-free request takes any unit", rpctypes::kTokenMessage, 8, false, "token_unit: BYTEGRACE", true,
       false, 0, "", rpctypes::kTokenByteGrace},
      {"unsafe: more client tokens than the server permits", rpctypes::kTokenByte, 10, false,
       "token_unit: BYTE initial_client_tokens: 20", false, false, rs::kNoSuchMethod,
       "client requests 20 initial tokens but server permits at most 10", 0},
      {"unsafe: automatic client window against a static one", rpctypes::kTokenByte, 10, false,
       "token_unit: BYTE initial_client_tokens: 5 automatic_client_tokens: true", false, false, rs::kServerError,
       "client expecting automatic client tokens, but server requests static tokens.", 0},
      {"unsafe: static client window against an automatic one", rpctypes::kTokenByte, 10, true,
       "token_unit: BYTE initial_client_tokens: 5", false, false, rs::kServerError,
       "client expecting static client tokens, but server requests automatic tokens.", 0},
      {"unsafe: automatic server window against a static one", rpctypes::kTokenByte, 10, false,
       "token_unit: BYTE initial_client_tokens: 5 automatic_server_tokens: true", false, false, rs::kServerError,
       "client expecting automatic server tokens, but server requests static tokens.", 0},
      {"unsafe: another unit", rpctypes::kTokenMessage, 10, false, "token_unit: BYTE initial_client_tokens: 5",
       false, false, rs::kNoSuchMethod, "client token unit: BYTE doesn't match server's: MESSAGE", 0},
      {"unsafe: the same unit", rpctypes::kTokenByte, 10, false, "token_unit: BYTE initial_client_tokens: 5",
       false, false, 0, "", rpctypes::kTokenByte},
  };
  serverSide_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag and the handler default are set before the stream is made and the frame delivered,
    // so the whole row runs under them.
    ASSERT_FALSE(base::flag::Set("rpc_server_allows_safe_client_flow_control_token_config", c.safe ? "true" : "false"));
    SetDefaultHandlerRespectClientInitialTokensForTest(c.respect);
    streamConfig config = Server(c.serverUnit, c.serverClientWindow, -1);
    config.clientUseAutoFlowControl = c.serverAutomaticClient;
    Make(config).setServerReady();
    StreamHeader sh;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.header, &sh));
    // The rows leave the sequence out of their text; an opening frame has to be number 0.
    sh.set_sequence(0);
    const bool over = Deliver(&sh, Sized(3).SerializeAsString());
    if (c.code == 0) {
      EXPECT_FALSE(over);
      EXPECT_TRUE(AbortStatus().is_null()) << AbortStatus().String();
      EXPECT_EQ(stream_->TokenUnit(), c.unitAfter);
    } else {
      EXPECT_TRUE(over);
      EXPECT_EQ(AbortStatus().code(), c.code);
      EXPECT_EQ(AbortStatus().message(), c.message);
    }
  }
}

// Sending.

TEST_F(StreamTest, GraceModeSpendsBelowZero) {
  // In grace mode a positive balance admits a whole message, whatever its size. One token is
  // enough for 100 bytes and leaves 1 - 100 = -99, and from there nothing more may go out until
  // the peer returns tokens.
  Make(Client(rpctypes::kTokenByteGrace, 1, -1));
  ASSERT_FALSE(stream_->SendProto(Sized(100)));
  EXPECT_EQ(stream_->SendQuota(), std::make_pair(std::int64_t{-99}, true));
  // With nothing left, the next send waits; a non-blocking one fails and leaves the stream open.
  EXPECT_TRUE(base::Is(stream_->NonBlockingSendProto(Sized(3)), kErrNotEnoughTokens));
  EXPECT_TRUE(AbortStatus().is_null());
  EXPECT_EQ(wire_->Await(1)[0].payload.size(), 100u);
}

TEST_F(StreamTest, ByteSendLargerThanTheWindow) {
  // With the flag off, a BYTEGRACE stream no longer spends below zero, so 60 bytes do not fit a
  // window of 50. The next SetUp turns the flag on again.
  ASSERT_FALSE(base::flag::Set("rpc_enable_grace_mode", "false"));
  Make(Client(rpctypes::kTokenByteGrace, 50, -1));
  EXPECT_TRUE(base::Is(stream_->NonBlockingSendProto(Sized(60)), kErrNotEnoughTokens));
  EXPECT_TRUE(AbortStatus().is_null());
  EXPECT_FALSE(stream_->NonBlockingSendProto(Sized(40)));  // still open

  // The 40 bytes sent left 10 tokens. Even with all of them returned the window is 50, so a
  // blocking send of 60 could wait forever; it fails and aborts the stream, where the non-blocking
  // send above only reported the shortage.
  EXPECT_TRUE(base::Is(stream_->SendProto(Sized(60)), kErrNotEnoughTokens));
  EXPECT_EQ(AbortStatus().message(), "stream aborted: not enough tokens");
  EXPECT_EQ(AbortStatus().space()->Name(), "ZERO_APP");
}

TEST_F(StreamTest, BlockingSendWaitsForReturnedTokens) {
  Make(Client(rpctypes::kTokenMessage, 1, -1));
  ASSERT_FALSE(stream_->SendProto(Sized(3)));
  // On its own thread, because the first message spent the only token and this send may block
  // until the grant below is delivered. The test holds in either order: if the grant comes first,
  // the send finds its token ready.
  std::thread second([&] { EXPECT_FALSE(stream_->SendProto(Sized(4))); });
  StreamHeader grant = Header(0);
  grant.set_tokens(1);
  grant.set_pure_control_message(true);
  EXPECT_FALSE(Deliver(&grant, ""));
  second.join();
  const auto frames = wire_->Await(2);
  EXPECT_EQ(frames[0].sh.sequence(), 0);
  EXPECT_EQ(frames[1].sh.sequence(), 1);
  EXPECT_EQ(frames[1].payload.size(), 4u);
}

TEST_F(StreamTest, CloseSendThenSendsAndClosesAgain) {
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  ASSERT_FALSE(stream_->SendProto(Sized(3)));
  ASSERT_FALSE(stream_->CloseSend());
  // Closing ends only this side's sending. A late message and a second close both get
  // kErrStreamClosed, so a caller can tell them from an abort.
  EXPECT_TRUE(base::Is(stream_->SendProto(Sized(3)), kErrStreamClosed));
  EXPECT_TRUE(base::Is(stream_->CloseSend(), kErrStreamClosed));
  const auto frames = wire_->Await(2);
  // The client's first frame opens the stream with its configuration.
  EXPECT_EQ(frames[0].sh.sequence(), 0);
  EXPECT_EQ(frames[0].sh.token_unit(), StreamHeader::MESSAGE);
  EXPECT_TRUE(frames[0].sh.message_based_tokens());
  // The unlimited window is declared as an explicit -1 in the opening frame.
  EXPECT_EQ(frames[0].sh.initial_client_tokens(), -1);
  EXPECT_EQ(frames[1].sh.sequence(), 1);
  EXPECT_TRUE(frames[1].sh.end_of_data());
  EXPECT_TRUE(frames[1].sh.pure_control_message());
}

TEST_F(StreamTest, CloseSendReturnsWhenTheWriteFails) {
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  // Set after Make, which creates the wire, and before CloseSend causes the first write.
  wire_->fail = base::Error("broken pipe");
  // The write's error, or the abort it caused, whichever CloseSend sees first.
  base::Error err = stream_->CloseSend();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("broken pipe"), std::string::npos) << err.message();
  EXPECT_EQ(AbortStatus().message(), "stream aborted: broken pipe");
}

// Receiving.

TEST_F(StreamTest, RecvAfterTheLastMessageAndAfterAbort) {
  // The last frame carries a message together with end_of_data. The message is handed out first,
  // and only the next RecvProto reports the end of the stream as kErrEOF.
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  StreamHeader last = Header(0);
  last.set_end_of_data(true);
  BytesValue sent;
  sent.set_value("last");
  EXPECT_TRUE(Deliver(&last, sent.SerializeAsString()));
  BytesValue got;
  ASSERT_FALSE(stream_->RecvProto(&got));
  EXPECT_EQ(got.value(), "last");
  EXPECT_TRUE(base::Is(stream_->RecvProto(&got), base::kErrEOF));

  Make(Client(rpctypes::kTokenMessage, -1, -1));
  // A cancel error becomes the RPC status kCancelled. An ordinary error such as a failed write is
  // reported with the text "stream aborted: " in front of it instead.
  stream_->Abort(base::kErrCanceled);
  auto [st, found] = base::status::FromError(stream_->RecvProto(&got));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kCancelled);
  EXPECT_EQ(st.space()->Name(), "RPC");
}

TEST_F(StreamTest, AbortOfAFinishedStreamRecordsNothing) {
  // Both directions end normally here, this side's through CloseSend and the peer's through
  // end_of_data. After that an abort has nothing left to end: it records no status and sends no
  // frame.
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  ASSERT_FALSE(stream_->CloseSend());
  StreamHeader end = Header(0);
  end.set_end_of_data(true);
  end.set_pure_control_message(true);
  EXPECT_TRUE(Deliver(&end, ""));
  stream_->Abort(base::Error("late"));
  EXPECT_TRUE(AbortStatus().is_null());
  // Count does not wait, so the sender has to finish first. The one frame it then finds is the
  // close.
  stream_->awaitSenderDone();  // the empty command wound the sender up
  EXPECT_EQ(wire_->Count(), 1u);
}

// A cancel of a server call aborts its stream with the cancel's status, however the stream was
// made; a cancel with an OK status has no error to abort with and leaves the stream to its
// handler.
TEST_F(StreamTest, ACancelOfTheServerCallAbortsItsStream) {
  const struct Case {
    Status cancel;
    bool aborts;
  } cases[] = {
      {Status(rs::RPCSpace(), rs::kCancelled, "client went away"), true},
      {Status(rs::RPCSpace(), rs::kOK, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel.String());
    Call call;
    auto stream = std::make_shared<streamImpl>(call, std::make_unique<RecordingWire>(),
                                               Server(rpctypes::kTokenMessage, -1, -1));
    // The call's pointer to the stream is set by hand, without newServerStream, and is enough for
    // cancelServerCall to reach the stream. The test uses its own Call for each row, declared
    // before the stream and so destroyed after it.
    call.bidi_stream = stream.get();
    cancelServerCall(call, c.cancel);
    const Status aborted = stream->abortStatus();
    if (c.aborts) {
      EXPECT_EQ(aborted.code(), c.cancel.code());
      EXPECT_EQ(aborted.message(), c.cancel.message());
    } else {
      EXPECT_TRUE(aborted.is_null()) << aborted.String();
    }
  }
}

TEST_F(StreamTest, UndecodableMessageAborts) {
  // The receive path queues the bytes without decoding them, which is why Deliver reports no end.
  // Decoding happens in RecvProto: each 0xff byte announces another one, so the first tag never
  // finishes, and the failure is returned to the reader and also aborts the stream.
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  StreamHeader sh = Header(0);
  EXPECT_FALSE(Deliver(&sh, "\xff\xff\xff"));
  BytesValue got;
  base::Error err = stream_->RecvProto(&got);
  ASSERT_TRUE(err);
  EXPECT_EQ(AbortStatus().message(), "stream aborted: " + err.message());
}

// Returning tokens and the peer's window.

TEST_F(StreamTest, ReturnedTokensAreBatchedByTheThreshold) {
  Make(Client(rpctypes::kTokenMessage, -1, 4));
  // Four messages use up the window of 4 exactly, so none of them aborts the stream.
  for (int i = 0; i < 4; ++i) {
    StreamHeader sh = Header(i);
    ASSERT_FALSE(Deliver(&sh, Sized(3).SerializeAsString()));
  }
  BytesValue got;
  ASSERT_FALSE(stream_->RecvProto(&got));
  ASSERT_FALSE(stream_->RecvProto(&got));  // half the peer's window: one frame returns both
  auto frames = wire_->Await(1);
  EXPECT_TRUE(frames[0].sh.pure_control_message());
  // A count of 2 in the first frame shows that the token freed by the first RecvProto was held
  // back and not sent alone.
  EXPECT_EQ(frames[0].sh.tokens(), 2);
  // With a threshold of 1, one message taken is enough to send its token back at once.
  stream_->SetRecvQuotaUpdateThreshold(1);
  ASSERT_FALSE(stream_->RecvProto(&got));
  frames = wire_->Await(2);
  EXPECT_EQ(frames[1].sh.tokens(), 1);
  EXPECT_EQ(frames[1].sh.sequence(), 1);
}

TEST_F(StreamTest, PeerPastItsWindow) {
  struct Case {
    std::string name;
    rpctypes::TokenUnit unit;
    std::int64_t window;
    std::vector<std::size_t> sizes;  // messages the peer sends
    bool takeFirst;                  // the application takes the first message before the rest
    int abortedAt;                   // index of the message that aborts, -1 for none
  };
  // In bytes, 10 - 6 leaves 4, too few for the next 6, so message 1 aborts. In grace mode the
  // second 6 is admitted because 4 is above zero; it leaves -2, and the third message aborts. In
  // the second row the first message is taken before the rest, its token goes back, and two more
  // messages fit the window of 2.
  const std::vector<Case> cases = {
      {"messages past the window", rpctypes::kTokenMessage, 2, {3, 3, 3}, false, 2},
      {"a returned token admits one more", rpctypes::kTokenMessage, 2, {3, 3, 3}, true, -1},
      {"bytes past the window", rpctypes::kTokenByte, 10, {6, 6}, false, 1},
      {"grace admits the message that takes the balance below zero", rpctypes::kTokenByteGrace, 10, {6, 6, 3},
       false, 2},
      {"a token-free peer is not limited", rpctypes::kTokenMessage, -1, std::vector<std::size_t>(50, 3), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(Client(c.unit, -1, c.window));
    EXPECT_EQ(DeliverSized(c.sizes, c.takeFirst), c.abortedAt);
    if (c.abortedAt >= 0) ExpectWindowOverrun();
  }
}

// A frame that ends the stream is held to the window too: its message is dropped, and the
// stream's end is what the application reads.
TEST_F(StreamTest, ALastFramePastTheWindowIsDropped) {
  // The 21 bytes exceed the window of 10, but the frame also ends the stream with an error. The
  // peer's status wins over the overrun status, and `got` stays empty because the message was
  // never queued.
  Make(Client(rpctypes::kTokenByte, -1, 10));
  StreamHeader sh = Header(0);
  sh.set_end_of_stream(true);
  Status(rs::RPCSpace(), rs::kServerError, "handler failed").ToProto(sh.mutable_status());
  EXPECT_TRUE(Deliver(&sh, Sized(21).SerializeAsString()));
  BytesValue got;
  const Status st = base::status::FromError(stream_->RecvProto(&got)).first;
  EXPECT_EQ(st.message(), "handler failed");
  EXPECT_EQ(got.value(), "");
}

// A server's receive queue holds at most its bound in payload bytes, whatever the client
// declared; an empty queue takes any one message.
TEST_F(StreamTest, ServerQueueIsBoundedWhateverTheClientDeclares) {
  struct Case {
    std::string name;
    std::string opening;             // the client's declaration in the first frame, text form
    std::vector<std::size_t> sizes;  // messages the client sends
    bool takeFirst;                  // the handler takes the first message before the rest
    int abortedAt;                   // index of the message that aborts, -1 for none
  };
  // The bound is 8 bytes: 6 + 6 = 12 is over it, and 4 + 4 = 8 just fits. A message of 20 enters
  // an empty queue, since it could otherwise never be delivered, but then even 3 more bytes are
  // refused. Once the first 6 are taken, the second 6 have room.
  const std::vector<Case> cases = {
      {"token-free past the bound", "", {6, 6}, false, 1},
      {"token-free within the bound", "", {4, 4}, false, -1},
      {"a message taken makes room", "", {6, 6}, true, -1},
      {"an empty queue takes a message larger than the bound", "", {20}, false, -1},
      {"nothing joins a message larger than the bound", "", {20, 3}, false, 1},
      {"a window larger than the bound", "token_unit: BYTE initial_client_tokens: 1000", {6, 6}, false, 1},
  };
  serverSide_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window of 1000 is far above the sizes sent, so only the queue bound can abort a row.
    streamConfig config = Server(rpctypes::kTokenByte, 1000, -1);
    config.maxQueuedRecvBytes = 8;
    Make(config).setServerReady();
    StreamHeader opening;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.opening, &opening));
    EXPECT_EQ(DeliverSized(c.sizes, c.takeFirst, opening), c.abortedAt);
    if (c.abortedAt >= 0) {
      ExpectWindowOverrun();
      // One oversized message may stand alone in the queue, so the limit is the larger of the
      // bound and the first message: 20 in the row of 20 and 3.
      EXPECT_LE(stream_->TestOnlyRecvWindow().queuedBytes, std::max<std::size_t>(8, c.sizes[0]));
    }
  }
}

// A connection whose only use here is to carry a bandwidth estimate for automatic windows. It sits
// on one end of a socket pair, and the other end is closed at once because no test exchanges bytes
// over it. The estimator is enabled before its estimate is set to `window`.
std::shared_ptr<conn> EstimatingConn(std::uint64_t window) {
  const auto fds = base::os::SocketPair().value();
  (void)base::os::CloseSocket(fds.second);
  connInit in;
  in.socket = cloud::transport::ssa::netconn::NewSocketConn(fds.first);
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
  std::shared_ptr<conn> c = conn::make(std::move(in));
  c->enableBdpEstimator(bdpEstimator::kMaxWindow);
  c->estimator()->TestOnlySetBdpEstimate(window);
  return c;
}

TEST_F(StreamTest, AutomaticWindowFollowsTheEstimateOnBothSides) {
  constexpr std::int64_t kWindow = 65'536;
  constexpr std::int64_t kTarget = 300'000;
  for (bool server : {false, true}) {
    SCOPED_TRACE(server ? "server" : "client");
    serverSide_ = server;
    // Set before Make, which copies it to the wire where the stream looks for its connection.
    connection_ = EstimatingConn(kTarget);
    // The window that grows is the one the peer spends: the client's tokens on a server stream,
    // the server's tokens on a client stream. The automatic flag must go with the same side.
    streamConfig config = server ? Server(rpctypes::kTokenByteGrace, kWindow, -1)
                                 : Client(rpctypes::kTokenByteGrace, -1, kWindow);
    (server ? config.clientUseAutoFlowControl : config.serverUseAutoFlowControl) = true;
    Make(config).setServerReady();
    StreamHeader sh = Header(0);
    // A server stream learns the client's unit, window and wish for automatic tokens from the
    // first frame, so the header has to agree with the config. A client stream has these from its
    // own config.
    if (server) {
      sh.set_token_unit(StreamHeader::BYTEGRACE);
      sh.set_initial_client_tokens(kWindow);
      sh.set_automatic_client_tokens(true);
    }
    ASSERT_FALSE(Deliver(&sh, Sized(10).SerializeAsString()));
    BytesValue got;
    ASSERT_FALSE(stream_->RecvProto(&got));
    const auto frames = wire_->Await(1);
    // One frame returns the 10 bytes taken and the growth of the window: 10 + 300,000 - 65,536 =
    // 234,474. The peer had 65,526 left, so it now has 300,000, enough for the 299,900 bytes sent
    // next.
    EXPECT_EQ(frames[0].sh.tokens(), 10 + kTarget - kWindow);
    // The window grew: the peer may now send what the larger window admits.
    StreamHeader big = Header(1);
    EXPECT_FALSE(Deliver(&big, std::string(kTarget - 100, 'y')));
    connection_->close();
  }
}

// A stream may be sent again only while nothing can be lost or repeated: the option is on, exactly
// one frame went out, that frame carried a message, and the peer has not answered. Each of the
// other rows breaks one of these conditions.
TEST_F(StreamTest, ResendOfAnUnansweredStream) {
  struct Case {
    std::string name;
    bool option;
    bool firstPure;  // the first frame carried no message
    bool second;     // a second frame went out
    bool answered;   // a frame of the peer was accepted
    bool resent;
  };
  const std::vector<Case> cases = {
      {"option off", false, false, false, false, false},
      {"one message out, no answer", true, false, false, false, true},
      {"a second frame went out", true, false, true, false, false},
      {"the first frame was control only", true, true, false, false, false},
      {"the peer answered", true, false, false, true, false},
  };
  ASSERT_FALSE(base::flag::Set("rpc_stream_disable_override_first_msg_token", "false"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::flag::Set("rpc_stream_retry", c.option ? "true" : "false"));
    Make(Client(rpctypes::kTokenMessage, -1, -1));
    if (c.firstPure) {
      ASSERT_FALSE(stream_->CloseSend());
    } else {
      ASSERT_FALSE(stream_->SendProto(Sized(3)));
    }
    if (c.second) {
      ASSERT_FALSE(stream_->SendProto(Sized(3)));
    }
    // The frames are written by the sender task, so the test waits for them before asking for a
    // resend; otherwise the row's state might not have been reached yet.
    wire_->Await(c.second ? 2 : 1);
    if (c.answered) {
      StreamHeader sh = Header(0);
      sh.set_pure_control_message(true);
      ASSERT_FALSE(Deliver(&sh, ""));
    }
    call_.req = std::make_unique<RPC_Request>();
    // Tokens are put on the request to show that the resend clears them: 3 becomes 0 when the
    // request goes out again.
    call_.req->mutable_stream_header()->set_tokens(3);
    int sends = 0;
    // The shared_ptr is built from an empty owner, so it points at the fixture's `call_` without
    // ever deleting it.
    streamCallStart step = streamSendStep(std::shared_ptr<Call>(std::shared_ptr<Call>(), &call_), stream_, [&] {
      ++sends;
      return Status();
    });
    // The first step is the normal send. The second stands for a retry and either calls the send
    // function again or returns an error that says why it did not.
    EXPECT_TRUE(step().is_null());
    const Status again = step();
    EXPECT_EQ(sends, c.resent ? 2 : 1);
    if (c.resent) {
      EXPECT_TRUE(again.is_null());
      EXPECT_EQ(call_.req->stream_header().tokens(), 0);
    } else {
      EXPECT_EQ(again.code(), rs::kError);
      EXPECT_TRUE(again.message().starts_with("stream not retried: ")) << again.message();
    }
  }
  // SetUp does not touch these two flags, so they are set back here for the tests that follow.
  ASSERT_FALSE(base::flag::Set("rpc_stream_retry", "false"));
  ASSERT_FALSE(base::flag::Set("rpc_stream_disable_override_first_msg_token", "true"));
}

// Legacy streaming responses.

TEST_F(StreamTest, LegacyResponsesMapToStreamHeaders) {
  // The legacy result type differs from the type of the stream's messages. A final legacy response
  // therefore has no message for the stream and becomes an end_of_data control frame.
  StreamDesc sd;
  BytesValue result;
  google::protobuf::StringValue serverType;
  sd.legacy_result_type = &result;
  sd.server_message_type = &serverType;
  call_.sd = &sd;
  Make(Client(rpctypes::kTokenMessage, -1, -1));
  // Gives streamingResponse access to the stream, which it marks as legacy on the way.
  call_.bidi_stream = stream_.get();

  struct Case {
    std::string name;
    std::string response;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"intermediate", "seqno: 5 final_response: false", "sequence: 5"},
      {"final, result of another type than the stream's", "seqno: 6",
       "sequence: 6 end_of_data: true pure_control_message: true"},
      {"a stream header is taken as it is", "stream_header { sequence: 2 tokens: 3 }", "sequence: 2 tokens: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RPC_Response resp;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.response, &resp));
    // The conversion reads and updates the call, here its seqno, so it runs with the call's lock
    // held.
    std::lock_guard lock(call_.mu);
    EXPECT_EQ(streamingResponse(call_, resp).ShortDebugString(), [&] {
      StreamHeader want;
      EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(c.header, &want));
      return want.ShortDebugString();
    }());
  }
  // The last legacy response had seqno 6. The row after it brought its own stream header with
  // sequence 2, and that did not change the call's number.
  EXPECT_EQ(call_.seqno, 6);

  RPC_Response failed;
  // Not a final response, so it is the error status alone that turns it into the end of the
  // stream.
  failed.set_final_response(false);
  MarshalStatus(&failed, Status(rs::RPCSpace(), rs::kServerError, "boom"), true);
  StreamHeader sh;
  {
    std::lock_guard lock(call_.mu);
    sh = streamingResponse(call_, failed);
  }
  EXPECT_TRUE(sh.end_of_stream());
  EXPECT_TRUE(sh.pure_control_message());
  EXPECT_EQ(base::status::FromProto(sh.status()).message(), "boom");

  // The stream was marked legacy: sequences are not checked any more.
  StreamHeader later = Header(40);
  EXPECT_FALSE(Deliver(&later, Sized(3).SerializeAsString()));
  EXPECT_TRUE(AbortStatus().is_null());
  // `call_` outlives the stream, which TearDown drops, so the raw pointer is cleared first.
  call_.bidi_stream = nullptr;
}

}  // namespace
}  // namespace rpc
