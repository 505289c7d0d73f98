/*
 * Drives the client side of the options exchange against a live peer: a pair of connections over
 * loopback TCP, with the tests playing the server by writing raw frames on one end and reading
 * what the client sent. Tests call the send, await, apply and filter functions directly, then look
 * at the connection's fields, the captured log lines and what a recording channel was told. Mostly
 * everything runs on the test thread, so results are read right after the call. Where a reader
 * thread or a usage reporter is involved, the test waits on a condition variable before it looks.
 */
#include "rpc/conn/conn_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log/verbosity.h"
#include "base/os/socket.h"
#include "base/status/init.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/observability/monitor/netmon/netmon.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/loopback_pair.h"
#include "rpc/testing/null_channel.h"
#include "rpc/testing/test_auth.h"
#include "rpc/wire/framing.h"
#include "security/reportingreg/reportingreg.h"

namespace rpc {
namespace conn_options_test {
namespace {

namespace netconn = cloud::transport::ssa::netconn;
namespace netmon = observability::monitor::netmon;
using namespace std::chrono_literals;

// Waits (without a deadline of its own: the test's time-out ends a hang) until `done` holds.
template <typename F>
void WaitUntil(std::mutex& mu, std::condition_variable& cv, F done) {
  // The predicate runs with `mu` held, so it may read the guarded fields without locking. It is
  // also checked before the first sleep, so a notification sent before the wait began is not lost.
  std::unique_lock lock(mu);
  cv.wait(lock, done);
}

// The client channel: records what the options exchange tells it.
class FakeChannel final : public testing::NullChannel, public optionsChannel {
 public:
  // The same object serves as the channel and as the listener for its options reports, so a test
  // finds both kinds of call in one place.
  optionsChannel* optionsReports() override { return this; }

  void duck(const netAddrConn* nc, bool mode) override {
    std::lock_guard lock(mu);
    ducks.push_back(mode);
    // Checks order as well as value: by the time the channel hears of a change, the backend
    // connection must already return the new mode. The lookup happens with `mu` held.
    EXPECT_EQ(nc->lameduck(), mode) << "the backend connection is told first";
    cv.notify_all();
  }
  void setConnectionFailureStatus(const std::string& addr, bool flag,
                                  std::shared_ptr<const ConnectionFailureStatus> status) override {
    std::lock_guard lock(mu);
    // Keeps a copy of the notice rather than the shared pointer; `status` is dereferenced and so
    // must not be null.
    failures.emplace_back(addr, flag, *status);
  }
  void setOKAD(const netAddrConn*, const std::string& name) override {
    std::lock_guard lock(mu);
    okads.push_back(name);
  }

  // Guards the three lists below. Tests that run the exchange on their own thread read the lists
  // without it; the test with a reader thread takes it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> ducks;
  std::vector<std::tuple<std::string, bool, ConnectionFailureStatus>> failures;
  std::vector<std::string> okads;
};

class RecordingReporter final : public security::reportingreg::UsageReportingInterface {
 public:
  void ReportRestrictionUsage(const security_rpc_restrictions::PermissionUsageReport& report, std::string_view protocol,
                              std::string_view peer) override {
    // Stores the report and both strings by value, because the arguments are references and views
    // that need not outlive the call. The notification comes after the append, so a woken waiter
    // finds the entry.
    std::lock_guard lock(mu);
    reports.emplace_back(report, std::string(protocol), std::string(peer));
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::tuple<security_rpc_restrictions::PermissionUsageReport, std::string, std::string>> reports;
};

// Builds one end of a link. The two addresses are read from the socket while `in` still owns it,
// so they must be set before the final move. A TestAuth is attached even for an empty protocol
// name; the tests expect such a connection to behave as one without security.
std::shared_ptr<conn> MakeConn(base::os::SocketHandle fd, Side side, std::string protocol, netmon::Map* monitor,
                               rpctypes::Peer peer = {}) {
  connInit in;
  in.side = side;
  in.socket = netconn::NewSocketConn(fd);
  in.laddr = LocalNetAddr(*in.socket);
  in.raddr = RemoteNetAddr(*in.socket);
  in.tag = "t";
  in.security = std::make_shared<testing::TestAuth>(std::move(protocol), std::move(peer));
  in.monitor = monitor;
  return conn::make(std::move(in));
}

// How a frame travels: as the security header says.
enum class Protection { kNone, kSigned, kEncrypted };

// A client connection of a backend connection over loopback TCP, and the server's end of it,
// both with the test protocol's security when `protocol` is not empty.
class Link {
 public:
  // No handshake runs here, so the wire version is set by hand on both ends and must be the same.
  // Wire 9 is above the limit of 7 from which secured frames are protected. Only the client end
  // gets a peer; its user name is what the usage-report test later expects back.
  explicit Link(std::string protocol = "", std::int32_t wire = 9) {
    rpctypes::Peer peer;
    peer.User = "server-role";
    auto [cfd, sfd] = testing::LoopbackPair();
    client = MakeConn(cfd, Side::kClient, protocol, &monitor, peer);
    server = MakeConn(sfd, Side::kServer, protocol, &serverMonitor);
    client->wireProtocol = server->wireProtocol = wire;
    nc = netAddrConn::make(channel, "a:1", nullptr, nullptr);
  }

  // Writes a frame of `type` with `payload` from the server.
  void Send(std::int32_t type, std::string_view payload, Protection p) {
    RPC_Response header;
    header.set_type(type);
    MessagePtr m = msgalloc(0);
    // Encryption implies a signature: kSigned sets only the first flag, kEncrypted sets both, and
    // kNone neither.
    m->signed_ = p != Protection::kNone;
    m->encrypted = p == Protection::kEncrypted;
    writeRPCResp r = writeRPC(server.get(), base::Background(), *m, &header, base::AsBytes(payload), nullptr, nullptr,
                              0, nullptr, 0);
    // A fatal assertion in a helper returns from the helper only, so after a failed write the
    // calling test is marked failed but carries on.
    ASSERT_TRUE(r.st.is_null()) << r.st.String();
  }
  void SendOptions(const RPC_ServerChannelOptions& o, Protection p) {
    Send(RPC_Request::CHANNEL_OPTIONS, o.SerializeAsString(), p);
  }

  // Reads one frame on the server: its header, payload and protection.
  struct Received {
    RPC_Request header;
    std::string payload;
    bool signed_ = false;
    bool encrypted = false;
  };
  // Reads in two steps, first the header and then the rest of the message, passing the first
  // step's error on to the second. The function returns a value, so it cannot use ASSERT; when the
  // read fails it records the failure and returns an empty payload with both protection flags
  // false.
  Received Receive() {
    Received out;
    readRPCReq req = startReadRPC(*server, out.header);
    EXPECT_FALSE(req.err) << req.err.message();
    auto m = finishReadRPC(*server, out.header, std::move(req.msg), req.n, req.err);
    EXPECT_TRUE(m.has_value());
    if (!m) return out;
    out.payload = std::string(base::AsString((*m)->pay));
    out.signed_ = (*m)->signed_;
    out.encrypted = (*m)->encrypted;
    return out;
  }

  // The order of these members matters. The connections hold pointers to the monitors and `nc` is
  // made from a reference to the channel; members are destroyed in reverse order, so `nc` goes
  // first, then the connections, and what they refer to goes last.
  netmon::Map monitor, serverMonitor;
  FakeChannel channel;
  std::shared_ptr<conn> client, server;
  std::shared_ptr<netAddrConn> nc;
};

// protoc's text form of client options.
std::string Decoded(const std::string& payload) {
  // Feeds the payload to a protoc child process and returns its output, so the expected text is
  // checked by a decoder separate from the code under test. It needs protoc to be runnable and the
  // schema to be present in the source tree.
  const std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + src, "--decode=rpc.RPC_ClientChannelOptions", "rpc/proto/channel_options.proto"}, {},
      {}, payload);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

bool Logged(const base::testutil::LogCapture& logs, char severity, std::string_view text) {
  for (const auto& l : logs.lines()) {
    // The severity is the first character of a captured line, hence the check for an empty line
    // before it is indexed. The text may stand anywhere in the line.
    if (!l.empty() && l[0] == severity && l.find(text) != std::string::npos) return true;
  }
  return false;
}

class VerbosityTwo {
 public:
  // Verbosity is global to the process, so the old level is saved here and put back by the
  // destructor; otherwise the tests that follow would log at level 2.
  VerbosityTwo() : old_(base::log::GlobalVerbosity()) { base::log::SetGlobalVerbosity(2); }
  ~VerbosityTwo() { base::log::SetGlobalVerbosity(old_); }

 private:
  base::log::Level old_;
};

class ConnOptionsTest : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so these initialisers are called repeatedly within one
  // process.
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
  }
};

class RoleSetter final : public ClientChannelOptionSetter {
 public:
  // The role is a field that sendClientOptions leaves unset on its own, so its presence in a frame
  // shows that the balancer was asked.
  void SetClientChannelOptions(RPC_ClientChannelOptions& o) override { o.mutable_role()->set_role("balanced"); }
};

TEST_F(ConnOptionsTest, ClientOptionsFrameAndItsProtection) {
  struct Case {
    const char* protocol;
    std::int32_t wire;
    bool signed_, encrypted;
  };
  // The rows surround the two conditions for protection. Wire 7 with a protocol is protected while
  // wire 6 is not, and without a protocol even wire 9 stays plain. local_cookie_auth is the one
  // row that is signed but not encrypted.
  const Case cases[] = {
      {"local_cookie_auth", 7, true, false},
      {"test", 7, true, true},
      {"test", 11, true, true},
      {"", 9, false, false},
      {"test", 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " 1." + std::to_string(c.wire));
    Link link(c.protocol, c.wire);
    ASSERT_TRUE(sendClientOptions(*link.client, 1500ms, nullptr).is_null());
    Link::Received got = link.Receive();
    EXPECT_EQ(got.header.type(), RPC_Request::CHANNEL_OPTIONS);
    // An unset id would also read as 0, so presence is checked apart from the value.
    EXPECT_TRUE(got.header.has_id());
    EXPECT_EQ(got.header.id(), 0u);
    EXPECT_EQ(got.header.protocol_version(), 3);
    EXPECT_EQ(got.signed_, c.signed_);
    EXPECT_EQ(got.encrypted, c.encrypted);
    // The delay travels in seconds as a fraction: 1500ms becomes 1.5. The sequence number is
    // printed although it is 0, which shows that it was set explicitly.
    EXPECT_EQ(Decoded(got.payload), "sequence_number: 0\n"
                                    "netmon_remote_label {\n  label: \"" + netmon::LocalLabel() + "\"\n}\n"
                                    "failure_detection_delay {\n  fdd: 1.5\n  health_check_version: 4\n}\n"
                                    "max_payload_format {\n  max_format: 4\n}\n"
                                    "client_streaming_option {\n  send_response_extensions_on_abort: true\n}\n");
  }
}

TEST_F(ConnOptionsTest, ClientOptionsCountTheirSequenceAndTakeTheBalancersFields) {
  Link link;
  RoleSetter balancer;
  // Both frames are written before either is read; the stream keeps them in order, so the first
  // Receive returns the frame sent without a balancer.
  ASSERT_TRUE(sendClientOptions(*link.client, 20s, nullptr).is_null());
  ASSERT_TRUE(sendClientOptions(*link.client, 20s, &balancer).is_null());
  RPC_ClientChannelOptions first, second;
  ASSERT_TRUE(first.ParseFromString(link.Receive().payload));
  ASSERT_TRUE(second.ParseFromString(link.Receive().payload));
  EXPECT_TRUE(first.has_sequence_number());
  EXPECT_EQ(first.sequence_number(), 0);
  EXPECT_EQ(second.sequence_number(), 1);
  EXPECT_FALSE(first.has_role());
  EXPECT_EQ(second.role().role(), "balanced");
  std::lock_guard lock(link.client->mu);
  // Numbers 0 and 1 have been used, so the counter holds 2, the number the next frame would carry.
  EXPECT_EQ(link.client->sendSeq, 2);
  EXPECT_TRUE(link.client->sentVersion);
}

TEST_F(ConnOptionsTest, OfferedFormatFollowsTheCompressionOptions) {
  struct Case {
    const char *zstd, *brotli, *pletzo;
    std::int32_t offered;
  };
  // The best enabled format wins, in the order zstd, brotli, pletzo. With zstd off and the other
  // two on the offer is 3; with all three off it falls to 1, never to 0.
  const Case cases[] = {
      {"true", "true", "true", 4},
      {"false", "true", "true", 3},
      {"false", "false", "true", 2},
      {"false", "false", "false", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    // The flags are declared before the link, so they are in force while it is built and used, and
    // they outlive it within the round.
    base::testutil::ScopedFlag zstd("rpc_zstd_compression_enabled", c.zstd);
    base::testutil::ScopedFlag brotli("rpc_brotli_compression_enabled", c.brotli);
    base::testutil::ScopedFlag pletzo("rpc_pletzo_compression_enabled", c.pletzo);
    Link link;
    ASSERT_TRUE(sendClientOptions(*link.client, 20s, nullptr).is_null());
    RPC_ClientChannelOptions o;
    ASSERT_TRUE(o.ParseFromString(link.Receive().payload));
    EXPECT_EQ(o.max_payload_format().max_format(), c.offered);
    // The value offered in the frame is also the connection's own ceiling before any server answer
    // arrives.
    EXPECT_EQ(link.client->maxSupportedCompressionFormat.load(), c.offered);
  }
}

TEST_F(ConnOptionsTest, ClientOptionsWriteFailureIsTheStatus) {
  Link link;
  // Closing the client's own end makes the write fail without depending on the peer. Only failure
  // is checked, since the kind of error is not the point here.
  link.client->close();
  base::status::Status st = sendClientOptions(*link.client, 20s, nullptr);
  EXPECT_FALSE(st.ok());
}

RPC_ServerChannelOptions Labelled(std::int64_t seq, const std::string& label) {
  RPC_ServerChannelOptions o;
  o.set_sequence_number(seq);
  o.mutable_netmon_remote_label()->set_label(label);
  // A ceiling of 3 differs both from the client's starting 4 and from the 1 that applies when the
  // server names none, so the final value tells which frame was applied.
  o.mutable_max_payload_format()->set_max_format(3);
  return o;
}

TEST_F(ConnOptionsTest, OnlyNewerSequenceNumbersApply) {
  Link link;
  VerbosityTwo v;
  base::testutil::LogCapture logs;
  RPC_ServerChannelOptions stale = Labelled(0, "second");
  // Were this frame applied in spite of its repeated number, its missing ceiling would lower the
  // format from 3 to 1, and the check below would notice.
  stale.clear_max_payload_format();
  for (const RPC_ServerChannelOptions& o : {Labelled(0, "first"), stale, Labelled(1, "third")}) {
    // The serialized string is a temporary that lives until the end of the full expression, so the
    // view passed to the call stays valid for the whole call.
    EXPECT_TRUE(handleServerOptions(*link.nc, *link.client, base::AsBytes(o.SerializeAsString()), true, &link.channel)
                    .is_null());
  }
  EXPECT_TRUE(Logged(logs, 'I', "ignoring old server options with sequence number 0 < conn.recvSeq = 0"));
  // Number 0 is applied the first time, as nothing was applied before it. The second 0 is not
  // greater than the last one and is dropped, and 1 is applied, so "second" never reaches the
  // channel.
  EXPECT_EQ(link.channel.okads, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(netmon::RemoteLabel(link.client->netmonEntry()), "third");
  EXPECT_EQ(link.client->maxSupportedCompressionFormat.load(), 3) << "the ignored frame lowered the format";
  std::lock_guard lock(link.client->mu);
  EXPECT_EQ(link.client->recvSeq, 1);
}

TEST_F(ConnOptionsTest, ServerCeilingOnlyLowersTheFormat) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int32_t>> frames;  // nullopt: no max_payload_format; -1: present, max_format unset
    std::int32_t expected;
  };
  // The result is the smaller of the two ceilings: 7 against 4 leaves 4, and 2 followed by 3 stays
  // at 2. No option at all means 1, while an option present without a value counts as 0, and a
  // negative one is also held at 0. The frames carry no sequence number, so the second frame of a
  // row is not dropped as old.
  const Case cases[] = {
      {"absent", {std::nullopt}, 1},
      {"smaller", {2}, 2},
      {"larger", {7}, 4},
      {"unset", {-1}, 0},
      {"lowered stays lowered", {2, 3}, 2},
      {"below zero", {-5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    // Pins the starting value, since the "larger" row would prove nothing if the connection began
    // elsewhere.
    ASSERT_EQ(link.client->maxSupportedCompressionFormat.load(), 4);
    for (const auto& f : c.frames) {
      RPC_ServerChannelOptions o;
      if (f) {
        // Here -1 is a marker and not a ceiling, so the row for negative values uses -5.
        if (*f == -1) {
          o.mutable_max_payload_format();
        } else {
          o.mutable_max_payload_format()->set_max_format(*f);
        }
      }
      ASSERT_TRUE(handleServerOptions(*link.nc, *link.client, base::AsBytes(o.SerializeAsString()), true, nullptr)
                      .is_null());
    }
    EXPECT_EQ(link.client->maxSupportedCompressionFormat.load(), c.expected);
  }
}

TEST_F(ConnOptionsTest, ServerOptionsSetTheConnection) {
  Link link;
  RPC_ServerChannelOptions o;
  o.mutable_netmon_remote_label()->set_label("/okad/peer");
  o.mutable_failure_detection_delay()->set_fdd(7.5);
  o.mutable_failure_detection_delay()->set_health_check_version(5);
  o.mutable_package_name_option()->set_require_package_names(true);
  o.mutable_streaming_option();  // server_streaming_supported unset: true
  o.mutable_lameduck_mode()->set_in_lameduck(true);
  {
    // The scope ends the lock before recvServerOptions, which takes the same mutex and would
    // otherwise deadlock. The flag starts out true so that finding it false afterwards shows the
    // streaming option changed it.
    std::lock_guard lock(link.client->mu);
    link.client->sendResponseExtensionsOnAbortedStream = true;
  }
  // Calls the inner step directly, so neither `nc` nor the channel takes part; the lame-duck mode
  // is therefore looked up in the connection's own record.
  EXPECT_EQ(recvServerOptions(*link.client, o), "/okad/peer");
  EXPECT_EQ(netmon::RemoteLabel(link.client->netmonEntry()), "/okad/peer");
  const RPC_FailureDetectionDelayOption fdd = link.client->checker().FailureDelay();
  EXPECT_EQ(fdd.fdd(), 7);  // the checker keeps whole seconds
  EXPECT_EQ(fdd.health_check_version(), 5);
  std::lock_guard lock(link.client->mu);
  EXPECT_TRUE(link.client->serverRequiresPackageNames);
  EXPECT_TRUE(link.client->allowFlowControl);
  EXPECT_TRUE(link.client->serverLameduck.mode);
  EXPECT_FALSE(link.client->sendResponseExtensionsOnAbortedStream);
}

TEST_F(ConnOptionsTest, UsageReportGoesToTheReporter) {
  auto reporter = std::make_shared<RecordingReporter>();
  security::reportingreg::SetReporter(reporter);
  Link link("test");
  RPC_ServerChannelOptions o;
  PermissionUsageReport* r = o.mutable_permission_usage_report();
  r->set_service("Svc");
  r->set_method("Get");
  r->set_context_url("https://example.test/why");
  // Makes the permission present but empty, which is why the expected log text ends right after
  // "Matched permission: ".
  r->mutable_matched_permission();
  base::testutil::LogCapture logs;
  EXPECT_EQ(recvServerOptions(*link.client, o), "");
  EXPECT_TRUE(Logged(logs, 'W',
                     "RPC /Svc.Get would have been rejected by RPC restrictions, but report_usage was enabled. More "
                     "information: https://example.test/why Matched permission: "));
  // The report need not have reached the reporter when recvServerOptions returns, so the test
  // waits for it before counting.
  WaitUntil(reporter->mu, reporter->cv, [&] { return !reporter->reports.empty(); });
  // The reporter is global, so it is taken out again before the checks; a failed ASSERT further
  // down then cannot leave it installed for later tests.
  security::reportingreg::SetReporter(nullptr);
  std::lock_guard lock(reporter->mu);
  ASSERT_EQ(reporter->reports.size(), 1u);
  const auto& [report, protocol, peer] = reporter->reports[0];
  EXPECT_EQ(report.service(), "Svc");
  EXPECT_EQ(report.method(), "Get");
  EXPECT_EQ(report.context_url(), "https://example.test/why");
  EXPECT_TRUE(report.has_matched_permission());
  // The server's message above sets no count; the single occurrence is counted on the client side.
  EXPECT_EQ(report.count(), 1);
  EXPECT_EQ(protocol, "1");
  EXPECT_EQ(peer, "server-role");
}

// What awaitServerOptions answers to each frame the server may send in place of its options.
TEST_F(ConnOptionsTest, AwaitServerOptionsFailures) {
  RPC_ServerChannelOptions sensitive;
  sensitive.add_sensitive_options(9);
  sensitive.mutable_netmon_remote_label()->set_label("secret");
  const std::string notUnmarshalable = "\x0a\xff";  // a length that runs past the end

  struct Case {
    const char* name;
    const char* protocol;
    std::int32_t wire;
    std::int32_t type;  // -1: the server closes instead
    std::string payload;
    Protection protection;
    base::status::Code code;
    std::string message;  // the start of the status's message; "" for success
  };
  // Code 0 with an empty message marks success. An empty payload is a valid options message with
  // nothing set, so the two rows that use it differ only in wire version: 7 refuses the unsigned
  // frame, 6 accepts it. For the sensitive list a signature is not enough on a secured connection,
  // but without security the same payload is accepted.
  const Case cases[] = {
      {"read error", "", 9, -1, "", Protection::kNone, rpcstatus::kUnreachable,
       "reading channel options from server a:1: "},
      {"unsigned secure options", "test", 7, RPC_Request::CHANNEL_OPTIONS, "", Protection::kNone,
       rpcstatus::kServerError, "server a:1: secure channel options unprotected"},
      {"unsigned options below 1.7", "test", 6, RPC_Request::CHANNEL_OPTIONS, "", Protection::kNone, 0, ""},
      {"another type", "", 9, RPC_Request::HEALTH_CHECK, "", Protection::kNone, rpcstatus::kServerError,
       "received HEALTH_CHECK while awaiting server options"},
      {"an unknown type", "", 9, 42, "", Protection::kNone, rpcstatus::kServerError,
       "received 42 while awaiting server options"},
      {"sensitive options unencrypted", "test", 9, RPC_Request::CHANNEL_OPTIONS, sensitive.SerializeAsString(),
       Protection::kSigned, rpcstatus::kServerError, "sensitive options from server a:1 unencrypted"},
      {"sensitive options encrypted", "test", 9, RPC_Request::CHANNEL_OPTIONS, sensitive.SerializeAsString(),
       Protection::kEncrypted, 0, ""},
      {"sensitive options without security", "", 9, RPC_Request::CHANNEL_OPTIONS, sensitive.SerializeAsString(),
       Protection::kNone, 0, ""},
      {"options that do not decode", "", 9, RPC_Request::CHANNEL_OPTIONS, notUnmarshalable, Protection::kNone,
       rpcstatus::kServerError,
       "rpc.netAddrConn(a:1, backend.example:443): cannot unmarshal server options: proto: cannot parse invalid "
       "wire-format data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.protocol, c.wire);
    if (c.type < 0) {
      // The client then meets the end of the stream where it expects a header, which gives the
      // read-error row its code.
      link.server->close();
    } else {
      link.Send(c.type, c.payload, c.protection);
    }
    base::testutil::LogCapture logs;
    base::status::Status st = awaitServerOptions(*link.nc, *link.client, &link.channel);
    // Accepted rows stop here. Their options name no ceiling, which lowers the format to 1, so the
    // check at the end of the loop that it is still 4 holds for refused frames only.
    if (c.message.empty()) {
      EXPECT_TRUE(st.is_null()) << st.String();
      continue;
    }
    EXPECT_EQ(st.space(), rpcstatus::RPCSpace());
    EXPECT_EQ(st.code(), c.code);
    // Only the start is compared, because some messages go on with the text of an underlying
    // error.
    EXPECT_EQ(st.message().substr(0, c.message.size()), c.message) << st.message();
    if (c.type == RPC_Request::CHANNEL_OPTIONS && c.payload == notUnmarshalable) {
      EXPECT_TRUE(Logged(logs, 'E', c.message));
    }
    if (c.type < 0) {
      EXPECT_TRUE(Logged(logs, 'I', "rpc.netAddrConn(a:1, backend.example:443): readRPC failed for ServerOptions: "));
    }
    EXPECT_EQ(link.client->maxSupportedCompressionFormat.load(), 4) << "a refused frame changed the connection";
  }
}

TEST_F(ConnOptionsTest, ConnectionFailureNoticeFailsTheHandshakeAndReachesTheChannel) {
  ConnectionFailureStatus notice;
  notice.set_type(ConnectionFailureStatus::SERVER_CONNECTION_LIMIT_REACHED);
  notice.mutable_reason()->set_message("too many");
  const std::string whole = notice.SerializeAsString();
  // The type decodes; the reason's length runs past the end.
  const std::string partial = whole.substr(0, whole.size() - 2);

  struct Case {
    const char* optIn;
    std::string payload;
    bool decodes;
  };
  // The opt-in flag is off in the second case, yet the channel must be told all the same. The
  // third case sends a damaged notice, which must still be reported with the fields that could be
  // read.
  for (const Case& c : {Case{"true", whole, true}, Case{"false", whole, true}, Case{"true", partial, false}}) {
    SCOPED_TRACE(std::string(c.optIn) + (c.decodes ? "" : " partial"));
    base::testutil::ScopedFlag optIn("rpc_opt_in_client_connection_failure_status", c.optIn);
    Link link;
    link.Send(RPC_Request::CONNECTION_FAILURE_STATUS, c.payload, Protection::kNone);
    base::testutil::LogCapture logs;
    base::status::Status st = awaitServerOptions(*link.nc, *link.client, &link.channel);
    EXPECT_EQ(st.code(), rpcstatus::kServerError);
    EXPECT_EQ(st.message(), "received CONNECTION_FAILURE_STATUS while awaiting server options");
    // The error must appear exactly when the payload is damaged, so this also fails if a whole
    // notice is logged as undecodable.
    EXPECT_EQ(Logged(logs, 'E', "cannot unmarshal connection failure status: "), !c.decodes);
    ASSERT_EQ(link.channel.failures.size(), 1u);
    const auto& [addr, flag, got] = link.channel.failures[0];
    EXPECT_EQ(addr, "a:1");
    EXPECT_TRUE(flag);
    EXPECT_EQ(got.type(), ConnectionFailureStatus::SERVER_CONNECTION_LIMIT_REACHED);
    // The reason is the damaged part of the cut notice, so its text is checked for whole payloads
    // only; the type is checked for both.
    if (c.decodes) {
      EXPECT_EQ(got.reason().message(), "too many");
    }
  }
}

// The reader of a running connection hands its options frames here, as the client channel's
// control does.
class ForwardingControl final : public ncControl {
 public:
  explicit ForwardingControl(optionsChannel& channel) : channel_(channel) {}
  void handleServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted) override {
    // The qualification is needed because this member hides the free function of the same name.
    // The status is stored before the counter is raised under the lock, so a thread that has seen
    // the count may read it.
    statuses.push_back(rpc::handleServerOptions(nc, c, payload, encrypted, &channel_));
    std::lock_guard lock(mu);
    ++handled;
    cv.notify_all();
  }
  void connectionFailureHook(conn&, const ConnectionFailureStatus&) override {}

  std::mutex mu;
  std::condition_variable cv;
  int handled = 0;
  std::vector<base::status::Status> statuses;  // written by the reader before `handled` counts it

 private:
  optionsChannel& channel_;
};

TEST_F(ConnOptionsTest, RunningConnectionFollowsLameDuckAndIgnoresWhatDoesNotDecode) {
  Link link;
  auto control = std::make_shared<ForwardingControl>(link.channel);
  // The link's own backend connection was made without a control, so this test makes another one
  // whose reader can hand options frames over.
  auto nc = netAddrConn::make(link.channel, "a:1", nullptr, control);
  std::shared_ptr<conn> c = link.client;
  // The connection is installed while `nc` is locked and the lock is given up before the reader
  // starts.
  ASSERT_TRUE(nc->lock());
  nc->install(c);
  nc->unlock();
  std::thread reader([&] { nc->reader(c); });

  // The count is cumulative over the test: await(2) means two frames in all, including one that
  // does not decode, since that too is handed to the control.
  auto await = [&](int n) { WaitUntil(control->mu, control->cv, [&] { return control->handled >= n; }); };
  RPC_ServerChannelOptions on, off;
  on.mutable_lameduck_mode()->set_in_lameduck(true);
  // A ceiling of 3 is below the starting 4, so the later check can tell that this frame was
  // applied and that the damaged one changed nothing.
  on.mutable_max_payload_format()->set_max_format(3);
  off.mutable_lameduck_mode()->set_in_lameduck(false);
  off.mutable_max_payload_format()->set_max_format(3);

  link.SendOptions(on, Protection::kNone);
  await(1);
  EXPECT_TRUE(nc->lameduck());
  {
    // The capture must exist before the frame is sent, because the line is logged on the reader
    // thread; waiting for the second frame makes sure it has been written.
    base::testutil::LogCapture logs;
    link.Send(RPC_Request::CHANNEL_OPTIONS, "\x0a\xff", Protection::kNone);
    await(2);
    EXPECT_TRUE(Logged(logs, 'E', "cannot unmarshal server options: "));
  }
  EXPECT_TRUE(nc->lameduck());
  EXPECT_EQ(c->maxSupportedCompressionFormat.load(), 3) << "an undecodable frame changed the format";
  link.SendOptions(off, Protection::kNone);
  await(3);
  EXPECT_FALSE(nc->lameduck());

  (void)link.server->close();
  // The server's end is closed first so that the reader runs out of input and returns; joining
  // before that would hang. After the join the statuses can be read without a lock.
  reader.join();
  for (const auto& st : control->statuses) EXPECT_TRUE(st.is_null()) << st.String();
  std::lock_guard lock(link.channel.mu);
  // Two entries for three frames: the undecodable one in the middle caused no call.
  EXPECT_EQ(link.channel.ducks, (std::vector<bool>{true, false}));
}

TEST_F(ConnOptionsTest, FiltersClearTheListedFieldsOfACopy) {
  RPC_ServerChannelOptions server;
  server.add_sensitive_options(9);
  server.add_sensitive_options(12);
  server.add_sensitive_options(900);  // no field of the schema: its unknown field goes too
  server.add_sensitive_options(-3);
  server.mutable_netmon_remote_label()->set_label("secret-label");
  server.mutable_max_payload_format()->set_max_format(2);
  server.mutable_lameduck_mode()->set_in_lameduck(true);
  server.mutable_unknown_fields()->AddLengthDelimited(900, "secret-unknown");
  server.mutable_unknown_fields()->AddVarint(901, 5);
  const std::string before = server.SerializeAsString();
  // The list of sensitive numbers itself stays in the text, as does the unlisted unknown field
  // 901. Numbers 9 and 12 take out the label and the format ceiling, 900 takes out the unknown
  // field, and -3 matches nothing and does no harm.
  EXPECT_EQ(filterServerSensitiveOptionsStr(server),
            "lameduck_mode { in_lameduck: true } sensitive_options: 9 sensitive_options: 12 sensitive_options: 900 "
            "sensitive_options: -3 901: 5");
  // The same bytes before and after show that the filter worked on a copy; clearing the original
  // would lose settings still to be applied.
  EXPECT_EQ(server.SerializeAsString(), before);

  RPC_ClientChannelOptions client;
  client.mutable_netmon_remote_label()->set_label("me");
  EXPECT_EQ(filterClientSensitiveOptionsStr(client), "netmon_remote_label { label: \"me\" }");
  // In the client's message the label is field 10, whereas the server's list above uses other
  // numbers: each message counts by its own schema.
  client.add_sensitive_options(10);
  EXPECT_EQ(filterClientSensitiveOptionsStr(client), "sensitive_options: 10");
}

}  // namespace
}  // namespace conn_options_test
}  // namespace rpc
