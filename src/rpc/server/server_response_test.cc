/*
 * Tests the server's response path over a real socket pair: the fixture's call sends on the server
 * end, and Next reads one frame from the client end and has protoc decode its header
 * independently. Frames arrive in the order sent, so each test must read as many as it wrote
 * before it can judge a later one. The cases cover header fields, stream sequence numbers,
 * response extensions, completion of duplicate entries and cancelling. Seen hook events sit in one
 * process-wide list, which SetUp clears.
 */
#include "rpc/server/server_response.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/init.h"
#include "base/os/socket.h"
#include "base/status/init.h"
#include "base/testutil/child.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/conn/conn.h"
#include "rpc/core/errors.h"
#include "rpc/core/server_id.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/wire/framing.h"
#include "security/proto/admin_metadata.pb.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
namespace netconn = cloud::transport::ssa::netconn;
using base::status::Status;
using AdminResponse = security::context::AdminMetadataResponseExtension;
using AdminRequest = security::context::AdminMetadataRequestExtension;

// The events the hook appended behind the installed ones saw. A hook stays installed for the
// process, so later tests' calls on other threads record here as well: a lock guards the list.
std::mutex& SeenResponseEventsMu() {
  static std::mutex mu;
  return mu;
}
// The caller must hold SeenResponseEventsMu for as long as it uses the reference.
std::vector<hookEvent>& SeenResponseEventsLocked() {
  static std::vector<hookEvent> events;
  return events;
}
// Returns a copy, so a test can compare the list after the lock is gone.
std::vector<hookEvent> SeenResponseEvents() {
  std::lock_guard lock(SeenResponseEventsMu());
  return SeenResponseEventsLocked();
}
void RecordResponseEvent(hookEvent event, Call&, Payload&) {
  std::lock_guard lock(SeenResponseEventsMu());
  SeenResponseEventsLocked().push_back(event);
}

// Both ends are built as framed connections: the sending side needs one because sendResponse casts
// the call's connection to conn, the reading side because Next uses the frame reader.
std::shared_ptr<conn> ResponseTestConn(base::os::SocketHandle fd, Side side) {
  connInit in;
  in.side = side;
  in.socket = netconn::NewSocketConn(fd);
  in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
  return conn::make(std::move(in));
}

// One frame as the client end read it: the header as protoc decodes its bytes (with the admin
// metadata's extensions known), and the payload.
struct ReceivedResponse {
  RPC_Response header;
  std::string payload;
};

// A server call on one end of a socket pair, whose other end reads what the call sends.
class ServerResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    Init();
    // SetUp runs before each test while the hook stays installed, so it is appended only when it
    // is not already the last one. A second copy would record each event twice and break the exact
    // comparison of the event list.
    if (callHooks().empty() || callHooks().back() != RecordResponseEvent) AppendCallHook(RecordResponseEvent);
    {
      std::lock_guard lock(SeenResponseEventsMu());
      SeenResponseEventsLocked().clear();
    }
    const auto fds = base::os::SocketPair().value();
    server_ = ResponseTestConn(fds.first, Side::kServer);
    client_ = ResponseTestConn(fds.second, Side::kClient);
    call_.conn = server_;
    call_.id = 0x1234;
    // A start time with a fraction: 1,700,000,000,250 ms must appear in the header as
    // 1,700,000,000.25 seconds, which shows that the conversion keeps parts of a second.
    call_.start = base::TimePoint(std::chrono::milliseconds(1'700'000'000'250));
    // Gives the call its context, which FirstCancelWins later inspects for the cancel.
    NewCallContext(call_, nullptr);
  }
  void TearDown() override {
    server_->close();
    client_->close();
  }

  // Reads exactly one frame from the client end. A read failure is reported with EXPECT and an
  // empty result, because gtest's ASSERT macros cannot be used in a function that returns a value.
  ReceivedResponse Next() {
    RPC_Response wireHeader;
    readRPCReq req = startReadRPC(*client_, wireHeader);
    auto msg = finishReadRPC(*client_, wireHeader, std::move(req.msg), req.n, req.err);
    EXPECT_TRUE(msg.has_value()) << msg.error().message();
    if (!msg) return {};
    const std::string headerBytes(base::AsString((*msg)->hdr));
    base::testutil::ChildRun run = base::testutil::RunChild(
        {"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src", "--decode=rpc.RPC_Response",
         "rpc/proto/rpc.proto", "security/proto/admin_metadata.proto"},
        {}, {}, headerBytes);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ReceivedResponse got;
    // The text form lists a field only when it is set, so the has_ checks in the tests still tell
    // an absent field from one holding its default.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(run.out, &got.header)) << run.out;
    got.payload = std::string(base::AsString((*msg)->pay));
    return got;
  }

  // Sends with a fixed elapsed time of 250 ms and gives back only the write's error; the message
  // buffer is released on return. An error status of the call itself does not show up here.
  base::Error Send(std::string_view payload, bool final, const StreamHeader* sh = nullptr,
                   const dupEntryPtr& dup = nullptr) {
    auto [buf, err] = sendResponse(call_, dup, base::AsBytes(payload), std::chrono::milliseconds(250), final, sh);
    return err;
  }

  // The call shares this connection; the fixture keeps its own pointer to set options on it and to
  // close it.
  std::shared_ptr<conn> server_;
  std::shared_ptr<conn> client_;
  Call call_;
};

TEST_F(ServerResponseTest, HeaderOfFirstAndLaterResponses) {
  ASSERT_FALSE(Send("first", true));
  // Same connection as the first, so this response must leave the protocol version out.
  ASSERT_FALSE(Send("second", true));
  const ReceivedResponse first = Next();
  const ReceivedResponse second = Next();

  EXPECT_EQ(first.payload, "first");
  EXPECT_EQ(first.header.protocol_version(), 2);
  EXPECT_FALSE(second.header.has_protocol_version());
  for (const ReceivedResponse* r : {&first, &second}) {
    EXPECT_NE(ServerID(), 0u);
    EXPECT_EQ(r->header.server_id(), ServerID());
    EXPECT_EQ(r->header.id(), 0x1234u);
    EXPECT_DOUBLE_EQ(r->header.server_start(), 1'700'000'000.25);
    EXPECT_DOUBLE_EQ(r->header.server_elapsed(), 0.25);
    // The call is not a streaming one and has no stream header, so these stream fields must be
    // absent, not merely zero or false.
    EXPECT_FALSE(r->header.has_final_response());
    EXPECT_FALSE(r->header.has_seqno());
    EXPECT_FALSE(r->header.has_type());
  }
  EXPECT_EQ(second.payload, "second");
  // Final responses run no response-sent hook.
  EXPECT_TRUE(SeenResponseEvents().empty());
}

TEST_F(ServerResponseTest, StreamResponseSendsCurrentSequenceNumberThenRaisesIt) {
  call_.streaming = true;
  // A start value other than zero shows that the header takes the call's number: the two sends
  // carry 5 and 6 and leave 7 behind.
  call_.seqno = 5;
  RPC_AuthMessage reply;
  reply.set_protocol("stream message");
  // SendStreamResponse passes no explicit payload, so the body comes from pay_value, which stays
  // in place and serves both messages.
  call_.pay_value = std::make_unique<RPC_AuthMessage>(reply);
  int preResponseRuns = 0;
  call_.pre_resp_hook = [&](base::Duration) { ++preResponseRuns; };

  ASSERT_FALSE(SendStreamResponse(call_));
  ASSERT_FALSE(SendStreamResponse(call_));
  const ReceivedResponse first = Next();
  const ReceivedResponse second = Next();

  // The first send took the hook out of the call, so the second found none to run.
  EXPECT_EQ(preResponseRuns, 1);
  EXPECT_EQ(call_.pre_resp_hook, nullptr);
  EXPECT_EQ(call_.seqno, 7);
  EXPECT_EQ(call_.num_message_send, 2);
  // Both messages are non-final, and each runs the response-sent hook once.
  EXPECT_EQ(SeenResponseEvents(), (std::vector<hookEvent>{hookServerResponseSent, hookServerResponseSent}));
  EXPECT_EQ(first.header.seqno(), 5);
  EXPECT_EQ(second.header.seqno(), 6);
  for (const ReceivedResponse* r : {&first, &second}) {
    EXPECT_TRUE(r->header.has_final_response());
    EXPECT_FALSE(r->header.final_response());
    EXPECT_EQ(r->header.status(), 1);  // OK of a message before the last
    RPC_AuthMessage got;
    ASSERT_TRUE(got.ParseFromString(r->payload));
    EXPECT_EQ(got.protocol(), "stream message");
  }
}

TEST_F(ServerResponseTest, ResponseExtensionsGoWithTheEndOfDataOnly) {
  StreamHeader endOfData;
  endOfData.set_end_of_data(true);
  StreamHeader midStream;
  // Not an end of data; the number 3 lets the check below tell a copied stream header from an
  // empty one.
  midStream.set_sequence(3);
  // In each row, sent says whether the extensions go out at all, and adminMetadata whether the
  // admin response extension is among them. The two differ for the error rows, where only that
  // extension is dropped.
  struct Case {
    const char* name;
    Status status;
    bool final;
    const StreamHeader* sh;
    bool abortedStreamOption;
    bool sent;
    bool adminMetadata;
  } cases[] = {
      {"final, OK", Status(), true, nullptr, false, true, true},
      {"final, application error", Status(rs::AppSpace(), 3, "no"), true, nullptr, false, true, false},
      {"final, RPC error", Status(rs::RPCSpace(), rs::kServerError, "broken"), true, nullptr, false, true, false},
      {"not final", Status(), false, nullptr, false, false, false},
      {"stream end of data", Status(), false, &endOfData, false, true, true},
      {"stream message", Status(), false, &midStream, false, false, false},
      {"final stream message", Status(), true, &midStream, false, false, false},
      {"final stream message, aborted-stream option", Status(), true, &midStream, true, true, true},
  };
  // The rows share one call and one connection, so each sets the extensions, the status and the
  // option anew.
  for (const Case& c : cases) {
    proto2::bridge::MessageSet ext;
    ext.MutableExtension(AdminResponse::message_set_extension)->mutable_admin_resource_metadata()->set_type_url("t/x");
    // A second extension that an error must not remove, so the error rows can tell dropping one
    // extension from dropping the whole set.
    ext.MutableExtension(AdminRequest::message_set_extension)->set_read_admin_resource_metadata(true);
    call_.resp_ext = std::make_shared<proto2::bridge::MessageSet>(ext);
    call_.status = c.status;
    {
      std::lock_guard lock(server_->mu);
      server_->sendResponseExtensionsOnAbortedStream = c.abortedStreamOption;
    }
    // Holds for the error rows too, as the returned error tells how the write went and not the
    // call's status.
    ASSERT_FALSE(Send("p", c.final, c.sh)) << c.name;
    const ReceivedResponse got = Next();
    EXPECT_EQ(got.header.has_response_extensions(), c.sent) << c.name;
    EXPECT_EQ(call_.resp_ext == nullptr, c.sent) << c.name;  // the call keeps none once sent
    // When no extensions were sent, the getter gives an empty default set, so this check also
    // works for those rows.
    EXPECT_EQ(got.header.response_extensions().HasExtension(AdminResponse::message_set_extension), c.adminMetadata)
        << c.name;
    if (c.sent) {
      EXPECT_TRUE(got.header.response_extensions().HasExtension(AdminRequest::message_set_extension)) << c.name;
    }
    if (c.sh != nullptr) {
      EXPECT_EQ(got.header.type(), 4) << c.name;
      // The end-of-data header sets no sequence, so both sides read 0 in that row.
      EXPECT_EQ(got.header.stream_header().sequence(), c.sh->sequence()) << c.name;
    }
  }
}

// An id that no entry of the process's duplicate table has had, so that the tests repeat.
std::uint64_t FreshDupID() {
  static std::uint64_t next = 0xD0000;
  return next++;
}

TEST_F(ServerResponseTest, FailuresAndTheDuplicateEntry) {
  // No connection: the call's status, returned, and the entry leaves the table.
  {
    // A call that never got a connection, so sendResponse returns before it builds any header.
    Call bare;
    const std::uint64_t id1 = FreshDupID();
    auto [entry, made] = processDupTable().start(id1);
    ASSERT_TRUE(made);
    // The entry is still completed on this early return, by the guard set up at the top of
    // sendResponse.
    auto [buf, err] = sendResponse(bare, entry, std::nullopt, {}, true, nullptr);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(err.message(), "RPC::SERVER_ERROR: RPC Call structure needs initialization");
    // The failure is also stored in the call, and the entry is completed from that stored status.
    EXPECT_EQ(bare.status.String(), err.message());
    EXPECT_FALSE(processDupTable().contains(id1));
  }
  // A payload that does not encode: the peer gets the failure status and no payload, and the
  // entry is not kept as a success with an empty payload.
  {
    call_.pay_value = std::make_unique<RPC_SecurityHeader>();  // misses required fields
    const std::uint64_t id2 = FreshDupID();
    auto [entry, made] = processDupTable().start(id2);
    // No explicit payload, so that the unencodable pay_value is used.
    auto [buf, err] = sendResponse(call_, entry, std::nullopt, {}, true, nullptr);
    EXPECT_TRUE(rs::IsCode(err, rs::kServerError)) << err.message();
    // This is the replacement frame, written after the first attempt failed to encode.
    const ReceivedResponse got = Next();
    EXPECT_EQ(got.header.error_code(), rs::kServerError);
    EXPECT_EQ(got.header.status(), 4);  // SERVER_ERROR
    EXPECT_TRUE(got.payload.empty());
    EXPECT_FALSE(processDupTable().contains(id2));
    // The call is shared with the cases below, which must not inherit this message.
    call_.pay_value.reset();
  }
  // The write times out (the call's deadline has passed): its status is returned, never OK.
  {
    call_.deadline_done = std::make_shared<base::Signal>();
    // Closed before the send, so the deadline counts as passed from the start and no waiting is
    // needed.
    call_.deadline_done->Close();
    const std::uint64_t id3 = FreshDupID();
    auto [entry, made] = processDupTable().start(id3);
    const base::Error err = Send("late", true, nullptr, entry);
    EXPECT_TRUE(rs::IsCode(err, rs::kDeadlineExceeded)) << err.message();
    EXPECT_EQ(err.message(), "RPC::DEADLINE_EXCEEDED: timeout waiting to write");
    // A timed-out response must not be kept for replay as a success.
    EXPECT_FALSE(processDupTable().contains(id3));
    // Without this the next case would time out as well.
    call_.deadline_done.reset();
  }
  // A written response is stored for replay with the payload as written.
  {
    const std::uint64_t id4 = FreshDupID();
    auto [entry, made] = processDupTable().start(id4);
    ASSERT_TRUE(made);
    ASSERT_FALSE(Send("stored", true, nullptr, entry));
    // Reading this payload next also shows that the timed-out response above left no frame on the
    // socket.
    EXPECT_EQ(Next().payload, "stored");
    ASSERT_TRUE(processDupTable().done(entry));
    // The entry is already done, so its stored result should be there to take; payload and status
    // must match what the peer was sent.
    const auto replay = processDupTable().await(entry);
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(std::string(base::AsString(replay->Pay)), "stored");
    EXPECT_TRUE(replay->Error.ok());
  }
}

TEST_F(ServerResponseTest, FirstCancelWins) {
  cancelServerCall(call_, Status(rs::RPCSpace(), rs::kCancelled, "client went away"));
  // The stored first status makes this call return early, so neither the status nor the context
  // changes again.
  cancelServerCall(call_, Status(rs::RPCSpace(), rs::kDeadlineExceeded, "too late"));

  ASSERT_NE(call_.cancelStatus.load(), nullptr);
  EXPECT_EQ(call_.cancelStatus.load()->message(), "client went away");
  // The cancel must reach the handler's context, not just the stored status.
  EXPECT_TRUE(base::Is(call_.call_context->Err(), base::kErrCanceled));
}

TEST_F(ServerResponseTest, CancelWithoutStatusIsFatal) {
  // A forked copy of the threaded test process cannot start threads under ThreadSanitizer (it
  // dies instead of logging), so the death test runs in a fresh process of its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In this style gtest starts the test program anew for the child and runs this test up to here,
  // so SetUp has prepared call_ there too.
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        cancelServerCall(call_, Status());
      },
      "call.cancelServerCall: st==nil");
  // The flag holds for the whole process, so it is put back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace rpc
