// The distributed-trace annotations of calls: what each method leaves on a traced span, read
// back from the message set that the span's record would carry (by protoc for the wire form).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/status/proto/message_set.pb.h"
#include "base/status/status.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"
#include "rpc/observability/trace/rpctrace/rpc_annotations.pb.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::trace::rpctrace {
namespace {

namespace pt = perftools::tracing;

// The message sets that the annotations of `channel` fill, one per annotation.
std::vector<proto2::bridge::MessageSet> filled(const debug::trace::Span& span, debug::trace::Chan channel) {
  // Fillers are run here, each into an empty set of its own, because an annotation stores only the
  // callback. Annotations of another kind on the channel are skipped, so the size of the result
  // counts messages alone.
  std::vector<proto2::bridge::MessageSet> sets;
  for (const auto& a : span.Annotations(channel)) {
    const auto* fill = std::get_if<debug::trace::MessageSetFiller>(&a.value.variant());
    if (fill == nullptr) continue;
    (*fill)(sets.emplace_back());
  }
  return sets;
}

// The counterpart of filled for plain strings, in the order in which the span lists them; message
// annotations are skipped.
std::vector<std::string> texts(const debug::trace::Span& span, debug::trace::Chan channel) {
  std::vector<std::string> out;
  for (const auto& a : span.Annotations(channel)) {
    if (const auto* s = std::get_if<std::string>(&a.value.variant())) out.push_back(*s);
  }
  return out;
}

// The context stores only the span's address, so the span must outlive it. A later change to the
// span's mask is seen through the same context.
base::ContextPtr withSpan(debug::trace::Span& span) {
  return base::WithValue(base::Background(), &debug::trace::kSpanKey, &span);
}

// Gives each test a sampled span in a context, with record capture installed around it. Tests that
// need another mask per case make a span of their own; the others change span_.Mask in place,
// which ctx_ sees because it points to span_.
class SkiroAnnotationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rpcstatus::Init(); }
  void SetUp() override {
    capture_ = debug::trace::testing::RecordCapture::Install();
    span_.TraceID = 0x77;
    span_.ID = 0x22;
    span_.Mask = 0x0001;
    ctx_ = withSpan(span_);
  }
  void TearDown() override { capture_->Uninstall(); }

  debug::trace::Span span_;
  base::ContextPtr ctx_;

 private:
  std::shared_ptr<debug::trace::testing::RecordCapture> capture_;
};

NetAddr addr(std::string network, base::Bytes ip, int port, std::string name = "") {
  return NetAddr{std::move(network), std::move(ip), port, std::move(name)};
}

// An address with no IPv4 form, so it must be recorded with all its 16 bytes and without the
// number form.
const base::Bytes kIPv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(SkiroAnnotationTest, ClientRequestInItsWireForm) {
  auto t = std::make_shared<Trace>();
  t->SetClientInfo({.FailFast = true});
  // The quarter second checks that the fraction survives the conversion to a double: the time must
  // read back as 1700000000.25.
  t->SetLifetime({.Start = base::TimePoint(std::chrono::milliseconds(1700000000250))});
  t->SetAuth({.Security = "ssl", .Encrypted = true, .Signed = true});
  Network n;
  n.RemoteAddr = addr("tcp", {10, 1, 2, 3}, 443);
  t->SetNetwork(n);
  // The sizes all differ, so that a mix-up would show: the wire size is WireLen (120), the app
  // size PayLen (100), and WirePayLen (90) appears nowhere in the message.
  t->SkiroRequestPayload(ctx_, {.PayLen = 100, .WirePayLen = 90, .WireLen = 120},
                         {.RequestCompressionFormat = 3, .ResponseCompressionFormat = 4, .FailFast = true});

  // The text channel gets the very summary that String returns, next to the message on channel 1.
  EXPECT_EQ(texts(span_, 0), std::vector<std::string>{t->String()});
  const auto sets = filled(span_, 1);
  ASSERT_EQ(sets.size(), 1u);
  const std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  // An independent decoder reads the serialised set from its standard input, so the extension and
  // field numbers on the wire are checked against the .proto files and not just against the
  // generated classes.
  const auto run = base::testutil::RunChild(
      {"protoc", "-I" + src, "--decode=proto2.bridge.MessageSet", src + "/base/status/proto/message_set.proto",
       src + "/rpc/observability/trace/rpctrace/rpc_annotations.proto"},
      {}, {}, sets[0].SerializeAsString());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // server_ip: the bytes 10, 1, 2, 3 read little-endian; no deadline field.
  EXPECT_EQ(run.out,
            "[perftools.tracing.RPCClientRequestInfo] {\n"
            "  size_bytes_wire: 120\n"
            "  size_bytes_app: 100\n"
            "  security_level: 3\n"
            "  server_ip: 50462986\n"
            "  server_port: 443\n"
            "  enqueue_time: 1700000000.25\n"
            "  flags: 2312\n"
            "  server_ip46: \"\\n\\001\\002\\003\"\n"
            "}\n");
}

TEST_F(SkiroAnnotationTest, AddressesDeadlinesAndSecurityLevels) {
  struct Case {
    const char* name;
    bool client;
    std::optional<NetAddr> remote;
    Auth auth;
    base::Duration deadline;
    // An empty optional here and in the next two fields means that the message field must be
    // unset, which is not the same as 0.
    std::optional<std::int32_t> ipv4;
    std::optional<base::Bytes> ip;
    std::optional<std::int32_t> port;
    std::int32_t level;
  };
  // Each row pairs an address form with a security level: signed only is 2, encrypted only is 1,
  // both are 3. The mapped address is expected in its 4-byte form, and its number 0x0100007f is
  // the bytes 127, 0, 0, 1 with the first one lowest. The unix socket gives neither IP nor port.
  const Case cases[] = {
      {"client, IPv6", true, addr("tcp", kIPv6, 80), {.Signed = true}, std::chrono::milliseconds(1500), {}, kIPv6, 80, 2},
      {"client, IPv4-mapped", true,
       addr("udp", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 53), {.Encrypted = true}, {},
       0x0100007f, base::Bytes{127, 0, 0, 1}, 53, 1},
      {"client, unix socket", true, addr("unix", {}, 0, "/run/s.sock"), {}, {}, {}, {}, {}, 1},
      {"server, IPv4", false, addr("tcp", {192, 168, 0, 9}, 5000), {.Encrypted = true, .Signed = true},
       std::chrono::seconds(2), 0x0900a8c0, base::Bytes{192, 168, 0, 9}, 5000, 3},
      {"server, no address", false, std::nullopt, {}, {}, {}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug::trace::Span span;
    span.Mask = 0x0010;  // skeletal sampling suffices
    const base::ContextPtr ctx = withSpan(span);
    auto t = std::make_shared<Trace>();
    // The side is chosen by this call alone; without it the trace writes the server's message.
    if (c.client) t->SetClientInfo({});
    t->SetAuth(c.auth);
    t->SetLifetime({.Deadline = c.deadline});
    Network n;
    n.RemoteAddr = c.remote;
    // Set in every case, though only the server's message reports a port from it.
    n.LocalAddr = addr("tcp", {10, 0, 0, 1}, 8443);
    n.QOS = host::netqos::LLQ2;
    t->SetNetwork(n);
    t->SkiroRequestPayload(ctx, {.PayLen = 5, .WireLen = 9}, {});
    const auto sets = filled(span, 1);
    ASSERT_EQ(sets.size(), 1u);
    auto str = [](const std::string& s) { return base::Bytes(s.begin(), s.end()); };
    if (c.client) {
      ASSERT_TRUE(sets[0].HasExtension(pt::RPCClientRequestInfo::message_set_extension));
      const auto& info = sets[0].GetExtension(pt::RPCClientRequestInfo::message_set_extension);
      // Presence is turned into an optional first, so a field wrongly written as 0 fails the
      // comparison instead of passing as a default.
      EXPECT_EQ(info.has_server_ip() ? std::optional(info.server_ip()) : std::nullopt, c.ipv4);
      EXPECT_EQ(info.has_server_ip46() ? std::optional(str(info.server_ip46())) : std::nullopt, c.ip);
      EXPECT_EQ(info.has_server_port() ? std::optional(info.server_port()) : std::nullopt, c.port);
      EXPECT_EQ(info.has_deadline(), c.deadline != base::Duration::zero());
      if (info.has_deadline()) {
        // The client row with a deadline uses 1500 ms, which must read as 1.5 seconds.
        EXPECT_DOUBLE_EQ(info.deadline(), 1.5);
      }
      EXPECT_EQ(info.security_level(), c.level);
      // No formats or options were passed, so no bit may be set.
      EXPECT_EQ(info.flags(), 0);
    } else {
      ASSERT_TRUE(sets[0].HasExtension(pt::RPCServerRequestInfo::message_set_extension));
      const auto& info = sets[0].GetExtension(pt::RPCServerRequestInfo::message_set_extension);
      EXPECT_EQ(info.has_client_ip() ? std::optional(info.client_ip()) : std::nullopt, c.ipv4);
      EXPECT_EQ(info.has_client_ip46() ? std::optional(str(info.client_ip46())) : std::nullopt, c.ip);
      EXPECT_EQ(info.has_client_port() ? std::optional(info.client_port()) : std::nullopt, c.port);
      // This port is the local one, so it is there even in the case without a remote address.
      EXPECT_EQ(info.server_port(), 8443);
      EXPECT_EQ(info.has_deadline(), c.deadline != base::Duration::zero());
      EXPECT_EQ(info.security_level(), c.level);
      // The class set as LLQ2 on the network must come out under the same name in the enum, which
      // guards the plain cast between the two numberings.
      EXPECT_EQ(info.rcvd_traffic_class(), pt::LLQ2);
    }
  }
}

TEST_F(SkiroAnnotationTest, ClientResponseStatusClasses) {
  struct Case {
    const char* name;
    base::status::Status status;
    std::int32_t value;
  };
  // The value is the legacy class of the status and not its code: code 7 becomes 8 and code 14
  // becomes 2. Code 29 and a status of the application space both end up as 6.
  const Case cases[] = {
      {"none", {}, 0},
      {"stream broken", base::status::Status(rpcstatus::RPCSpace(), 7, "x"), 8},
      {"error", base::status::Status(rpcstatus::RPCSpace(), 1, "x"), 4},
      {"server deadline", base::status::Status(rpcstatus::RPCSpace(), 14, "x"), 2},
      {"blocked dependency", base::status::Status(rpcstatus::RPCSpace(), 19, "x"), 3},
      {"code 29", base::status::Status(rpcstatus::RPCSpace(), 29, "x"), 6},
      {"application space", base::status::Status(rpcstatus::AppSpace(), 3, "x"), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug::trace::Span span;
    span.Mask = 0x0001;
    const base::ContextPtr ctx = withSpan(span);
    auto t = std::make_shared<Trace>();
    t->SetClientInfo({});
    t->SetLifetime({.ServerStart = base::TimePoint(std::chrono::seconds(1700000001)),
                    .ServerElapsed = std::chrono::milliseconds(250)});
    t->SkiroResponsePayload(ctx, {.PayLen = 3, .WireLen = 7}, c.status, {});
    EXPECT_EQ(texts(span, 0), std::vector<std::string>{"client finished"});
    const auto sets = filled(span, 1);
    ASSERT_EQ(sets.size(), 1u);
    const auto& info = sets[0].GetExtension(pt::RPCClientResponseInfo::message_set_extension);
    // An absent status is written as an explicit 0, so a reader can tell success from a field that
    // was never set.
    EXPECT_TRUE(info.has_status());
    EXPECT_EQ(info.status(), c.value);
    EXPECT_EQ(info.size_bytes_wire(), 7);
    EXPECT_DOUBLE_EQ(info.server_info().server_start_time(), 1700000001);
    // The server's 250 ms must arrive as 0.25 seconds.
    EXPECT_DOUBLE_EQ(info.server_info().server_elapsed_time(), 0.25);
  }
}

TEST_F(SkiroAnnotationTest, ServerResponsesAndStreamedOnes) {
  // No client info is set, so these traces are servers. The stream state is optional because not
  // setting one has to behave like a single response.
  auto server = [](std::optional<StreamState> state) {
    auto t = std::make_shared<Trace>();
    t->SetLifetime({.Start = base::TimePoint(std::chrono::seconds(100)), .Elapsed = std::chrono::seconds(2)});
    if (state) t->SetStreamState(*state);
    return t;
  };
  // No stream state: one response.
  server(std::nullopt)->SkiroResponsePayload(ctx_, {.PayLen = 1, .WireLen = 2}, {}, {.SuppressDups = true});
  // After the final stream state: the count is not known.
  server(StreamState{.Seqno = 3, .Final = true})->SkiroResponsePayload(ctx_, {}, {}, {.Streaming = true});
  // A stream that goes on: each response is an event of its own.
  server(StreamState{.Seqno = 4, .Final = false})->SkiroResponsePayload(ctx_, {.PayLen = 6, .WireLen = 8}, {}, {});

  // There are three calls but two texts: the streamed response leaves no line on the text channel.
  EXPECT_EQ(texts(span_, 0), (std::vector<std::string>{"server resp", "server resp"}));
  const auto sets = filled(span_, 1);
  ASSERT_EQ(sets.size(), 2u);
  const auto& one = sets[0].GetExtension(pt::RPCServerResponseInfo::message_set_extension);
  // The default sequence number 0 gives 0 + 1 = 1 response.
  EXPECT_EQ(one.num_responses(), 1);
  EXPECT_EQ(one.flags(), 2);
  // Start at 100 s plus 2 s elapsed gives 102.
  EXPECT_DOUBLE_EQ(one.enqueue_time(), 102);
  EXPECT_DOUBLE_EQ(one.processing_info().server_start_time(), 100);
  EXPECT_DOUBLE_EQ(one.processing_info().server_elapsed_time(), 2);
  const auto& final = sets[1].GetExtension(pt::RPCServerResponseInfo::message_set_extension);
  EXPECT_FALSE(final.has_num_responses());
  // The value 4 is the streaming bit alone, as 2 above is the bit for duplicate suppression.
  EXPECT_EQ(final.flags(), 4);

  const auto events = filled(span_, 4);
  // Only the stream that goes on writes to channel 4; the other two calls put their messages on
  // channel 1.
  ASSERT_EQ(events.size(), 1u);
  const auto& streamed = events[0].GetExtension(pt::RPCStreamingResponseInfo::message_set_extension);
  EXPECT_EQ(streamed.size_bytes_app(), 6);
  EXPECT_EQ(streamed.size_bytes_wire(), 8);
  EXPECT_EQ(streamed.seqno(), 4);
}

TEST_F(SkiroAnnotationTest, CompressionFormatLines) {
  auto t = std::make_shared<Trace>();
  t->SkiroCompressionFormat(ctx_, 3, true);
  t->SkiroCompressionFormat(ctx_, 4, false);
  {
    // The capture covers just the two calls with format 0, which must log nothing.
    base::testutil::LogCapture log;
    t->SkiroCompressionFormat(ctx_, 0, true);
    t->SkiroCompressionFormat(base::Background(), 0, true);  // format 0 even without a span
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(texts(span_, 0), (std::vector<std::string>{"RPC: request_compression_format=3",
                                                 "RPC: response_compression_format=4"}));
  // A skeletal span takes annotations but not these lines.
  span_.Mask = 0x0010;
  t->SkiroCompressionFormat(ctx_, 1, true);
  // Still the two lines from the start of the test, so neither format 0 nor the skeletal span
  // added one.
  EXPECT_EQ(texts(span_, 0).size(), 2u);
}

TEST_F(SkiroAnnotationTest, NoSpanInTheContextIsABug) {
  // A string under the span key must be handled like a missing span, and not be read as one.
  const auto noSpan = base::WithValue(base::Background(), &debug::trace::kSpanKey, std::string("not a span"));
  auto t = std::make_shared<Trace>();
  base::testutil::LogCapture log;
  t->SkiroRequestPayload(noSpan, {}, {});
  t->SkiroResponsePayload(base::Background(), {}, {}, {});
  // The format has to be non-zero here, since 0 returns before the span is looked up and would log
  // nothing.
  t->SkiroCompressionFormat(base::Background(), 2, false);
  const char* const bugs[] = {
      "BUG: SkiroRequestPayload with invalid span context",
      "BUG: SkiroResponsePayload with invalid span context",
      "BUG: SkiroCompressionFormat with invalid span context",
  };
  // One line per call, in the order of the calls, each naming the method that had no span.
  ASSERT_EQ(log.lines().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.lines()[i][0], 'E');
    EXPECT_NE(log.lines()[i].find(bugs[i]), std::string::npos) << log.lines()[i];
  }
}

TEST_F(SkiroAnnotationTest, AnUntracedSpanGetsNothing) {
  // The span is present but not traced, so the calls neither log a BUG line nor leave text or
  // messages on it.
  span_.Mask = 0;
  auto t = std::make_shared<Trace>();
  t->SetClientInfo({});
  t->SkiroRequestPayload(ctx_, {}, {});
  t->SkiroResponsePayload(ctx_, {}, {}, {});
  EXPECT_TRUE(span_.Annotations(0).empty());
  EXPECT_TRUE(span_.Annotations(1).empty());
}

}  // namespace
}  // namespace rpc::observability::trace::rpctrace
