/*
 * Checks how a server span takes its identity from a request. Headers are encoded by external
 * tools, independently of the decoder under test, and reach StartHTTP either through a real
 * loopback server or in a hand-made request. The cases cover a continued trace, the initiator and
 * probability rules, a header from outside, and a header that cannot be decoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"
#include "debug/web/request.h"
#include "debug/web/testing/loopback_pages.h"

namespace debug::trace {
namespace {

// The trace header for a TraceContextProto in text form, made by protoc and basenc.
std::string TraceHeaderOf(const std::string& text, bool padded) {
  // The text form goes to protoc on standard input, and its binary output is piped on to basenc.
  // Both programs must be on the machine that runs the test.
  const base::testutil::ChildRun encoded = base::testutil::RunChild(
      {"protoc", "--proto_path=" HALVANE_SOURCE_DIR "/src", "--encode=perftools.tracing.TraceContextProto",
       "debug/trace/trace_context.proto"},
      {}, {}, text);
  EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
  const base::testutil::ChildRun base64 =
      base::testutil::RunChild({"basenc", "--base64url", "--wrap=0"}, {}, {}, encoded.out);
  EXPECT_EQ(base64.exit_code, 0) << base64.err;
  std::string header = base64.out;
  // Cuts everything after the last character that is not '=', which is the form a sender without
  // padding uses.
  if (!padded) header.erase(header.find_last_not_of('=') + 1);
  return header;
}

// Builds the request directly, so a test can choose a remote address that a loopback connection
// could not have.
web::Request RequestFrom(std::string remote_addr, const std::string& header) {
  web::Request r;
  r.method = "GET";
  r.url.path = "/work";
  r.remote_addr = std::move(remote_addr);
  if (!header.empty()) r.header.Set("x-halvane-skirotraceinfo", header);
  return r;
}

// The inverse probability 8 is a power of two, so the expected 0.125 is exact and can be compared
// with EXPECT_EQ.
constexpr char kHeaderContext[] =
    "trace_id: 1234 span_id: 99 trace_mask: 0x03000001 parent_span_id: 7 inverse_sampling_probability: 8";

class StartHTTPTest : public ::testing::Test {
 protected:
  testing::SpanEnvironment env_;
};

// A page that starts a server span for each request, as an HTTP server of this system does.
TEST_F(StartHTTPTest, AnInternalPeersHeaderContinuesItsTrace) {
  // One span serves both requests, so the second pass also shows that StartHTTP can reuse a
  // finished span.
  Span span;
  web::Mux mux;
  mux.Handle("/work", [&span](web::ResponseWriter& w, const web::Request& r) {
    span.StartHTTP(r, "/work");
    (void)w.Write("ok");
  });
  web::testing::LoopbackPages pages(mux);
  for (const bool padded : {true, false}) {
    const std::string header = TraceHeaderOf(kHeaderContext, padded);
    // Guards the test data: if the context encoded to a multiple of 3 bytes there would be no '='
    // at all, and the two passes would test the same thing.
    ASSERT_EQ(header.ends_with("="), padded) << header;
    cloud::platform::http::Header fields;
    fields.Set(kTraceHeader, header);
    ASSERT_EQ(pages.Get("/work", fields).status, 200);
    EXPECT_EQ(span.TraceID, 1234u);
    EXPECT_EQ(span.ID, 99u);
    EXPECT_EQ(span.ParentID, 7u);
    EXPECT_EQ(span.Mask, 0x03000001u);
    EXPECT_EQ(span.Type, kSpanServer);
    EXPECT_EQ(span.InitiatorID, 1u) << "no initiator id in the header";
    EXPECT_EQ(span.SamplingProbability, 0.125);
    EXPECT_EQ(span.name(), "/work");
    span.Finish();
  }
}

TEST_F(StartHTTPTest, TheHeaderDecidesTheInitiatorAndProbability) {
  // Mask 1 counts as traced and keeps initiator 77, while 0x10 does not and drops it to 0. Mask
  // 0x8000 counts as traced but names no initiator, hence 1. An inverse of 0.5 or none gives
  // probability 0, and exactly 1 gives 1.
  const struct {
    std::string context;
    std::uint64_t initiator;
    double probability;
  } cases[] = {
      {"trace_id: 1 span_id: 2 trace_mask: 1 initiator_id: 77 inverse_sampling_probability: 0.5", 77, 0},
      {"trace_id: 1 span_id: 2 trace_mask: 0x10 initiator_id: 77 inverse_sampling_probability: 1", 0, 1},
      {"trace_id: 1 span_id: 2 trace_mask: 0x8000", 1, 0},
  };
  for (const auto& c : cases) {
    Span span;
    span.StartHTTP(RequestFrom("[::1]:4000", TraceHeaderOf(c.context, false)), "h");
    EXPECT_EQ(span.TraceID, 1u) << c.context;
    EXPECT_EQ(span.InitiatorID, c.initiator) << c.context;
    EXPECT_EQ(span.SamplingProbability, c.probability) << c.context;
  }
}

TEST_F(StartHTTPTest, AnExternalPeersHeaderIsIgnored) {
  base::testutil::LogCapture log;
  // An address with a port, one without, and text that is no address at all.
  for (const char* peer : {"192.0.2.1:4000", "192.0.2.1", "not an address"}) {
    Span span;
    span.StartHTTP(RequestFrom(peer, TraceHeaderOf(kHeaderContext, true)), "outside");
    EXPECT_NE(span.TraceID, 1234u) << peer;
    EXPECT_EQ(span.ParentID, 0u) << peer;
    EXPECT_EQ(span.Type, kSpanLocal) << peer;
  }
  // The header is not even decoded for these peers, so no complaint about it may appear.
  for (const std::string& line : log.lines()) EXPECT_FALSE(line.find("Bad HTTP trace header") != std::string::npos);
}

TEST_F(StartHTTPTest, AnUndecodableHeaderIsLoggedAndTheSpanStartsLocally) {
  // The first header fails in the base64 step, the second decodes but fails the check for required
  // fields.
  const struct {
    std::string header;
    const char* error;
  } cases[] = {
      {"not*base64", "illegal base64"},
      // A context without its required span id.
      {TraceHeaderOf("trace_id: 1 trace_mask: 1", true), "span_id"},
  };
  for (const auto& c : cases) {
    base::testutil::LogCapture log;
    Span parent;
    parent.TraceID = 0x55;
    parent.ID = 0x66;
    // The context holds only a pointer, so `parent` has to outlive its use in StartHTTP.
    const base::ContextPtr ctx = base::WithValue(base::Background(), &kSpanKey, &parent);
    Span span;
    span.StartHTTP(RequestFrom("127.0.0.1:5", c.header), "local", ctx);
    // (The first look-up of an address may also warn that the ranges file is missing.)
    std::vector<std::string> lines = log.lines();
    std::erase_if(lines, [](const std::string& l) { return l.find("Bad HTTP trace header") == std::string::npos; });
    ASSERT_EQ(lines.size(), 1u) << c.header;
    const std::string& line = lines[0];
    // The line's first letter is its severity, here an error.
    EXPECT_EQ(line[0], 'E');
    EXPECT_NE(line.find("Bad HTTP trace header: {Method:GET URL:/work RemoteAddr:127.0.0.1:5}: "), std::string::npos)
        << line;
    EXPECT_NE(line.find(c.error), std::string::npos) << line;
    // A failed decode must leave nothing of the header in the span; its trace and parent come from
    // `ctx` alone.
    EXPECT_EQ(span.TraceID, 0x55u) << "the context's span is the parent";
    EXPECT_EQ(span.ParentID, 0x66u);
    EXPECT_EQ(span.Type, kSpanLocal);
  }
}

}  // namespace
}  // namespace debug::trace
