// The call binary log's hook as start-up installs it: calls driven through the hook runner write
// records into real binary-log files, read back by the independent record reader and by protoc.
#include "rpc/binarylog/binarylog_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/read_file.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "rpc/binarylog/binarylog_counters.h"
#include "rpc/binarylog/binarylog_peer.h"
#include "rpc/binarylog/binarylog_process.h"
#include "rpc/binarylog/binarylog_size.h"
#include "rpc/call/call.h"
#include "rpc/observability/records/binarylog/binarylog.h"
#include "rpc/observability/records/binarylog/binarylog_records.pb.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

using base::testutil::RunChild;
using base::testutil::ScopedFlag;
using base::testutil::TempDir;
namespace binarylog = observability::records::binarylog;

// The child processes find the .proto files and the record reader script under this directory.
const std::string kSource = HALVANE_SOURCE_DIR;

// What protoc reads of one serialised RPC_LogEntry.
std::string DecodeLogEntry(const std::string& bytes) {
  // protoc reads the message from its standard input, which the last argument supplies, so the
  // check does not rest on the program's own parsing code.
  const auto run = RunChild({"protoc", "--proto_path=" + kSource + "/src", "--decode=rpc.RPC_LogEntry", "rpc/proto/rpc.proto"},
                            {}, {}, bytes);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// One data entry of the binary log as the record reader found it.
struct LoggedRecord {
  std::string entry;  // the BinaryLogEntry's bytes
  BinaryLogEntry parsed;
};

// The whole suite shares one started library and one log directory, so records of earlier tests
// stay in the files. Tests keep apart by giving each call an id of its own and reading back only
// that id.
class BinaryLogHookTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Installs the hook under test and starts the queue it writes to, so it must come before any
    // call is driven.
    Init();
    dir_ = new TempDir("binarylog_hook");
    std::filesystem::create_directory(dir_->Path("logs"));
    binarylog::SetForTest(false, dir_->Path("logs"), false, "");
    // A flush of the process by an earlier test may have made the binary log elsewhere.
    ResetProcessBinaryLogForTest();
    halvane::registry::SetInitializedForTest(true);
  }
  static void TearDownTestSuite() {
    // Undoes the set-up. The binary log is reset before its directory is deleted.
    halvane::registry::SetInitializedForTest(false);
    ResetProcessBinaryLogForTest();
    delete dir_;
  }

  // Every data entry written so far for the call `id`, after a flush.
  static std::vector<LoggedRecord> Records(std::uint64_t id) {
    // The hook only queues its records, so without a flush the files could still lack the newest
    // ones.
    flushBinaryLog();
    std::vector<LoggedRecord> out;
    for (const auto& f : std::filesystem::directory_iterator(dir_->Path("logs"))) {
      // A symlink to a log file would give the same records a second time.
      if (!f.is_regular_file() || f.is_symlink()) continue;
      const std::string dump = dir_->Path("dump");
      // The dump directory is emptied for each file. Otherwise a file with 2 records read after
      // one with 5 would seem to hold the old record-2 to record-4 as well.
      std::filesystem::remove_all(dump);
      std::filesystem::create_directory(dump);
      const auto run = RunChild({"/usr/bin/python3", kSource + "/src/rpc/observability/records/recordio/testdata/read_records.py",
                                 f.path().string(), "--dump", dump});
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      // The reader numbers the records from 0, so the first missing number ends the file.
      for (int i = 0; std::filesystem::exists(dump + "/record-" + std::to_string(i)); ++i) {
        LoggedRecord r;
        r.entry = base::testutil::ReadFile(dump + "/record-" + std::to_string(i));
        EXPECT_TRUE(r.parsed.ParseFromString(r.entry));
        // Header entries belong to no call, and the files also hold the calls of other tests.
        if (!r.parsed.has_header() && r.parsed.parentrpcid() == id) out.push_back(std::move(r));
      }
    }
    return out;
  }

  // The embedded RPC_LogEntry texts of the call's records, in order.
  static std::vector<std::string> Decoded(std::uint64_t id) {
    std::vector<std::string> out;
    for (const LoggedRecord& r : Records(id)) out.push_back(DecodeLogEntry(r.parsed.embeddedmessage()));
    return out;
  }

  // A client call of a unary method with a request header; the id is the test's own.
  static void MakeCall(Call& call, std::uint64_t id, const MethodDesc* md, const StreamDesc* sd = nullptr) {
    call.id = id;
    call.md = md;
    call.sd = sd;
    call.req = std::make_unique<RPC_Request>();
    call.req->set_method("/Svc.M");
    // A literal address, so the peer parses; the test of bad peers overwrites it.
    call.remote_addr = "10.1.2.3:443";
  }

  // The record points into `bytes`, which must outlive it: a literal, or a named string.
  static Payload PayloadOf(std::string_view bytes) {
    Payload p;
    p.Pay = base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The full length, which the hook logs even when it cuts the bytes.
    p.PayLen = static_cast<int>(bytes.size());
    return p;
  }

  static TempDir* dir_;
};
TempDir* BinaryLogHookTest::dir_ = nullptr;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Checks the order that start-up leaves behind: the binary log's hook is the first one, and its
// size rule takes part in maxPayloadSize.
TEST_F(BinaryLogHookTest, StartUpPutsTheHookAndTheSizeRuleFirst) {
  ASSERT_FALSE(callHooks().empty());
  EXPECT_EQ(callHooks().front(), binaryLogHook);
  // Only the binary log's size rule lifts the limit, for the kinds logged whole.
  MethodDesc md;
  ScopedFlag full("rpc_log_full_messages", "client_request");
  // The last argument is the entry type. Type 0 is the client request, which the flag names, and
  // type 1 the client response, which stays limited.
  const PayloadLimit whole = maxPayloadSize(&md, nullptr, 0);
  EXPECT_FALSE(whole.limited);
  EXPECT_TRUE(maxPayloadSize(&md, nullptr, 1).limited);
}

// Follows one unary call from start to finish and compares both records in full, the outer entry
// as well as the embedded one.
TEST_F(BinaryLogHookTest, AUnaryClientCallLogsItsRequestWithPeerAndItsResponse) {
  MethodDesc md;
  md.argument_type = &RPC_SecurityHeader::default_instance();
  md.result_type = &RPC_Response::default_instance();
  Call call;
  MakeCall(call, 0x1111, &md);
  call.span.TraceID = 0xABCD;
  // The fake clock makes the timestamp exact: 1700000000250 milliseconds are written as
  // 1700000000.25 seconds.
  call.call_context = base::Background(std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::milliseconds(1700000000250))));
  call.resp.set_status(6);
  // Longer than the default limit, so the record must show both the cut payload and the full
  // length.
  const std::string request(300, 'q');
  Payload req = PayloadOf(request);
  Payload resp = PayloadOf("answer");
  // The start and finish events carry no payload and must add no record, hence two records from
  // four events.
  runHooks(call, hookClientStart, nullptr);
  runHooks(call, hookClientRequestSent, &req);
  runHooks(call, hookClientResponseReceived, &resp);
  runHooks(call, hookClientFinished, nullptr);

  const auto records = Records(0x1111);
  ASSERT_EQ(records.size(), 2u);
  const auto outer = RunChild({"protoc", "--decode=BinaryLogEntry", "--proto_path=" + kSource + "/src/rpc/observability/records/binarylog",
                               "binarylog.proto"},
                              {}, {}, records[0].entry);
  EXPECT_TRUE(Has(outer.out, "Timestamp: 1700000000.25\n")) << outer.out;
  EXPECT_TRUE(Has(outer.out, "EmbeddedType: \"rpc_logentry\"\n")) << outer.out;
  // The trace id 0xABCD is 43981 in decimal, and the call id 0x1111 is 4369.
  EXPECT_TRUE(Has(outer.out, "TransactionID: 43981\nParentRPCID: 4369\n")) << outer.out;
  EXPECT_TRUE(Has(outer.out, "ThreadID: 0\n")) << outer.out;

  // 10.1.2.3 read little-endian: 0x0302010A. The default client size keeps 256 of 300 bytes.
  EXPECT_EQ(DecodeLogEntry(records[0].parsed.embeddedmessage()),
            "type: 0\nbytes: 300\nrequest {\n  method: \"/Svc.M\"\n}\npayload: \"" + std::string(256, 'q') +
                "\"\npeer_ip: 50462986\npeer_port: 443\npeer_ip46: \"\\n\\001\\002\\003\"\n"
                "payload_type: \"rpc.RPC_SecurityHeader\"\n");
  // The response record carries the response header and no peer fields, since only requests log
  // the peer.
  EXPECT_EQ(DecodeLogEntry(records[1].parsed.embeddedmessage()),
            "type: 1\nbytes: 6\nresponse {\n  status: 6\n}\npayload: \"answer\"\npayload_type: \"rpc.RPC_Response\"\n");
}

// Runs a list of events per kind of call and compares the records in order, each as its entry type
// number and payload type. The message types differ between the descriptions, so a type taken from
// the wrong one shows up.
TEST_F(BinaryLogHookTest, EachEventGivesItsEntryTypeAndMessageType) {
  MethodDesc md;
  md.argument_type = &RPC_Request::default_instance();
  md.result_type = &RPC_Response::default_instance();
  StreamDesc sd;
  sd.client_message_type = &RPC_SecurityHeader::default_instance();
  sd.server_message_type = &StreamHeader::default_instance();
  StreamDesc mixed;
  mixed.server_message_type = &StreamHeader::default_instance();
  // Both result types are set, so the expected legacy type proves that the presence bit chose it.
  mixed.legacy_mixed_result_type = &RPC_TracedRequest::default_instance();
  mixed.optional_fields = StreamDesc::kHasLegacyMixedResultType;
  const struct {
    const char* name;
    const MethodDesc* md;
    const StreamDesc* sd;
    std::vector<hookEvent> events;
    std::vector<std::string> want;  // "type message-type" per record
  } cases[] = {
      {"unary client", &md, nullptr,
       {hookClientStart, hookClientRequestSent, hookStreamMessageReceived, hookClientResponseReceived, hookClientFinished},
       {"0 rpc.RPC_Request", "1 rpc.RPC_Response", "1 rpc.RPC_Response"}},
      {"stream client", nullptr, &sd,
       {hookClientRequestSent, hookStreamMessageReceived, hookClientResponseReceived},
       {"5 rpc.RPC_SecurityHeader", "6 rpc.StreamHeader", "1 -"}},
      {"responses before any request", &md, nullptr, {hookStreamMessageReceived, hookClientResponseReceived}, {}},
      {"unary server", &md, nullptr,
       {hookServerRequestReceived, hookServerResponseSent, hookServerFinished},
       {"2 rpc.RPC_Request", "3 rpc.RPC_Response", "3 rpc.RPC_Response"}},
      {"stream server", nullptr, &sd,
       {hookServerRequestReceived, hookStreamMessageReceived, hookServerResponseSent, hookServerFinished},
       {"7 rpc.RPC_SecurityHeader", "8 rpc.StreamHeader", "3 -"}},
      {"legacy mixed stream", nullptr, &mixed, {hookServerResponseSent}, {"8 rpc.RPC_TracedRequest"}},
  };
  // Raised before each use, so the first case gets 0x2001 and no id meets those of the other
  // tests.
  std::uint64_t id = 0x2000;
  for (const auto& c : cases) {
    Call call;
    MakeCall(call, ++id, c.md, c.sd);
    for (hookEvent e : c.events) {
      Payload p = PayloadOf("x");
      // Each event gets a payload, even start and finish, so a missing record can only come from
      // the choice of entry.
      runHooks(call, e, &p);
    }
    std::vector<std::string> got;
    for (const LoggedRecord& r : Records(id)) {
      RPC_LogEntry entry;
      ASSERT_TRUE(entry.ParseFromString(r.parsed.embeddedmessage())) << c.name;
      // A dash stands for a record without a payload type, as for the closing response of a
      // stream, which has no method description here.
      got.push_back(std::to_string(entry.type()) + " " + (entry.has_payload_type() ? entry.payload_type() : "-"));
      // Types 0, 2, 5 and 7 are the four kinds of request. These carry the request header and the
      // peer; the rest carry the response header and no peer.
      EXPECT_EQ(entry.has_request(), entry.type() == 0 || entry.type() == 2 || entry.type() == 5 || entry.type() == 7)
          << c.name;
      EXPECT_EQ(entry.has_response(), !entry.has_request()) << c.name;
      EXPECT_EQ(entry.has_peer_port(), entry.has_request()) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Covers how the full-message flag, the client size flag and the method's own setting decide the
// bytes kept out of 1000, and that an encrypted call logs none of them.
TEST_F(BinaryLogHookTest, PayloadsAreCutByTheSizeRulesAndPrivateOnesAreLeftOut) {
  MethodDesc plain;
  MethodDesc silent;
  // The presence bit makes the 0 an explicit setting; without it the method would fall back to the
  // flag, as the plain one does.
  silent.optional_fields = MethodDesc::kHasClientLogging;
  silent.client_logging = 0;
  const struct {
    const char* name;
    const MethodDesc* md;
    const char* full;
    const char* client_size;
    bool encrypted;
    hookEvent event;
    // 0 and -1 differ: 0 is a payload field that is present but empty, -1 a record without the
    // field.
    int kept;  // -1: no payload field
  } cases[] = {
      {"client default", &plain, "", "10", false, hookClientRequestSent, 10},
      {"client kind logged whole", &plain, "client", "10", false, hookClientRequestSent, 1000},
      {"method gives 0", &silent, "", "10", false, hookClientRequestSent, 0},
      {"server default", &plain, "client", "10", false, hookServerRequestReceived, 256},
      {"0x3B logs server responses whole", &plain, "client,server_response", "10", false, hookServerResponseSent, 1000},
      {"private call", &plain, "all", "10", true, hookServerRequestReceived, -1},
  };
  std::uint64_t id = 0x3000;
  for (const auto& c : cases) {
    // Scoped to one pass of the loop, so each case starts from its own flags. The client size of
    // 10 must not affect the server cases, which keep 256 bytes or all 1000.
    ScopedFlag full("rpc_log_full_messages", c.full);
    ScopedFlag size("rpc_client_logging_size", c.client_size);
    Call call;
    MakeCall(call, ++id, c.md);
    // Encryption overrides even the flag value "all": the record is written, but without its
    // payload.
    call.encrypted = c.encrypted;
    const std::string bytes(1000, 'p');
    Payload p = PayloadOf(bytes);
    runHooks(call, c.event, &p);
    const auto records = Records(id);
    ASSERT_EQ(records.size(), 1u) << c.name;
    RPC_LogEntry entry;
    ASSERT_TRUE(entry.ParseFromString(records[0].parsed.embeddedmessage()));
    // The logged length stays 1000 however many bytes are kept.
    EXPECT_EQ(entry.bytes(), 1000) << c.name;
    EXPECT_EQ(entry.has_payload() ? static_cast<int>(entry.payload().size()) : -1, c.kept) << c.name;
  }
}

// Checks both sides of the redaction: the log loses the extensions while the call's own header
// still has them afterwards.
TEST_F(BinaryLogHookTest, TheLoggedRequestLacksTheEncryptedExtensionsTheCallKeeps) {
  MethodDesc md;
  Call call;
  MakeCall(call, 0x4001, &md);
  call.req->set_encrypted_extensions("plaintext secret");
  // A second field that must survive, which shows that only the extensions are removed and not the
  // whole header.
  call.req->set_scheduling_hash(7);
  Payload p = PayloadOf("r");
  runHooks(call, hookClientRequestSent, &p);
  const auto logged = Decoded(0x4001);
  ASSERT_EQ(logged.size(), 1u);
  // Both the field's name and its value are searched for, so the text may not turn up under
  // another field either.
  EXPECT_FALSE(Has(logged[0], "encrypted_extensions")) << logged[0];
  EXPECT_FALSE(Has(logged[0], "plaintext secret")) << logged[0];
  EXPECT_TRUE(Has(logged[0], "scheduling_hash: 7")) << logged[0];
  EXPECT_EQ(call.req->encrypted_extensions(), "plaintext secret");
}

// Two failures with different results: a bad peer still gives a record, a header that cannot be
// serialised gives none. Each adds exactly one error.
TEST_F(BinaryLogHookTest, BadPeersAndUnserialisableHeadersAreCountedErrors) {
  MethodDesc md;
  // Read before both failures and compared after them, since neither may count as a dropped entry.
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  {
    const std::int64_t errors = BinaryLogErrors().Get();
    Call call;
    MakeCall(call, 0x5001, &md);
    // A host name is not an IP address, so parsing the peer fails.
    call.remote_addr = "backend.example:443";
    Payload p = PayloadOf("r");
    runHooks(call, hookServerRequestReceived, &p);
    EXPECT_EQ(BinaryLogErrors().Get(), errors + 1);
    const auto logged = Decoded(0x5001);
    ASSERT_EQ(logged.size(), 1u);  // written all the same, without the peer
    // This one word would match the names of all three peer fields.
    EXPECT_FALSE(Has(logged[0], "peer")) << logged[0];
  }
  {
    // A security header without its required session id does not serialise: nothing is queued.
    const std::int64_t errors = BinaryLogErrors().Get();
    Call call;
    MakeCall(call, 0x5002, &md);
    call.req->mutable_sec_header()->set_protection_type(1);
    Payload p = PayloadOf("r");
    runHooks(call, hookClientRequestSent, &p);
    // Reading the records also flushes the log, so an empty result means that nothing was queued,
    // not that it is still on its way.
    EXPECT_TRUE(Records(0x5002).empty());
    EXPECT_EQ(BinaryLogErrors().Get(), errors + 1);
  }
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped);
}

// Covers the two switches apart: one stops the records altogether, the other only leaves out the
// type name.
TEST_F(BinaryLogHookTest, NothingIsLoggedWhileBinaryLoggingIsOffOrWithoutPayloadTypes) {
  MethodDesc md;
  md.argument_type = &RPC_Request::default_instance();
  {
    // The block ends the flag's scope, so logging is on again for the second call.
    ScopedFlag off("rpc_binarylog", "false");
    Call call;
    MakeCall(call, 0x6001, &md);
    Payload p = PayloadOf("r");
    runHooks(call, hookClientRequestSent, &p);
    // The hook returns before it chooses an entry, so the call is not marked and its later
    // responses would be skipped too.
    EXPECT_FALSE(call.log_started);
  }
  EXPECT_TRUE(Records(0x6001).empty());
  ScopedFlag types("rpc_binarylog_log_payload_types", "false");
  Call call;
  MakeCall(call, 0x6002, &md);
  Payload p = PayloadOf("r");
  runHooks(call, hookClientRequestSent, &p);
  const auto logged = Decoded(0x6002);
  ASSERT_EQ(logged.size(), 1u);
  // The method does have an argument type, so its absence from the record is due to the flag.
  EXPECT_FALSE(Has(logged[0], "payload_type")) << logged[0];
}

// An IPv4-mapped address shrinks to 4 bytes, and a missing port reads as 0. A bare "::1" is taken
// whole as an address, while "[::1]" fails because brackets are expected only together with a
// port.
TEST(BinaryLogPeerTest, AddressTextsGiveTheirIPAndPortOrTheirError) {
  const struct {
    const char* addr;
    std::vector<std::uint8_t> ip;
    std::int32_t port;
    const char* error;
  } cases[] = {
      {"10.1.2.3:443", {10, 1, 2, 3}, 443, ""},
      {"10.1.2.3", {10, 1, 2, 3}, 0, ""},
      {"[::ffff:10.0.0.1]:5", {10, 0, 0, 1}, 5, ""},
      {"[::1]:80", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80, ""},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, ""},
      {"", {}, 0, "rpc: binarylog: Call has no remote address"},
      {"unix.sock", {}, 0, "rpc: binarylog: host \"unix.sock\" is not an IP address"},
      {"[::1]", {}, 0, "rpc: binarylog: host \"[::1]\" is not an IP address"},
      {"10.1.2.3:http", {}, 0, "strconv.ParseInt: parsing \"http\": invalid syntax"},
      {"10.1.2.3:", {}, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
  };
  for (const auto& c : cases) {
    const auto peer = parseBinaryLogPeer(c.addr);
    // An empty error text marks a row that must parse.
    if (*c.error != '\0') {
      ASSERT_FALSE(peer.has_value()) << c.addr;
      EXPECT_EQ(peer.error().message(), c.error) << c.addr;
      continue;
    }
    ASSERT_TRUE(peer.has_value()) << c.addr << ": " << peer.error().message();
    EXPECT_EQ(peer->ip, base::Bytes(c.ip.begin(), c.ip.end())) << c.addr;
    EXPECT_EQ(peer->port, c.port) << c.addr;
  }
  const std::uint8_t ip[] = {10, 1, 2, 3};
  // The first octet is the lowest byte: 10, 1, 2, 3 become 0x0A, 0x01, 0x02 and 0x03 from the
  // bottom up.
  EXPECT_EQ(binaryLogPeerIP(ip), 0x0302010A);
}

}  // namespace
}  // namespace rpc
