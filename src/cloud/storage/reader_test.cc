// The ranged reader and the client that makes it, against testing/cloud/object_store.py: a
// loopback object store that logs each request as it came on the wire and injects the faults
// a case scripts (resets in the middle of a body, status runs, a wrong CRC, a 200 to a range).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "base/crc32c/crc32c.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/oauth2/halvane/halvane.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/platform/url/url.h"
#include "cloud/storage/client.h"
#include "cloud/storage/experimental/experimental.h"
#include "cloud/storage/http_client.h"
#include "cloud/storage/internal/reader.h"
#include "cloud/storage/stall.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/internal/transport_defaults.h"
#include "cloud/transport/option/internaloption/internaloption.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
using nlohmann::json;
using ::cloud::testing::ScopedEnv;

// Put stores this generation unless a case's extra fields replace it, so a reopened read is
// expected to carry "generation=1234567" in its query.
constexpr std::int64_t kGeneration = 1234567;

// 10,000 bytes that gzip cannot shrink much, so a reset after N compressed bytes comes early.
const std::string& Payload() {
  // The string is built once, on the first call, and stays allocated until the process ends, so
  // the reference can be used during static initialisation and by every test.
  static const std::string* const p = [] {
    auto* s = new std::string();
    // The seed is fixed, so each run gives the same bytes and the CRCs, cut positions and expected
    // ranges in the tests stay valid. It must not be zero: shifts and XORs of zero give zero for
    // ever.
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 10000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Only the low eight bits of the 32-bit state are kept, so the payload holds arbitrary
      // bytes, NULs included. It has to be handled by size, not as a C string.
      s->push_back(static_cast<char>(x));
    }
    return s;
  }();
  return *p;
}

// Both names are brought to canonical form, so the comparison ignores case. The first match wins.
// An absent header gives "", the same as one sent with an empty value, so a test that expects ""
// accepts either.
std::string Header(const testing::LoggedRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (http::CanonicalHeaderKey(k) == http::CanonicalHeaderKey(name)) return v;
  }
  return "";
}

// Reads to the end through a buffer of `buffer` bytes (small by default, so that reopens fall
// inside Read calls). On an error, `out` (when given) holds the bytes delivered before it.
base::Result<std::string> ReadToEnd(Reader& r, std::size_t buffer = 1000, std::string* out = nullptr) {
  // Bytes gathered so far are kept outside the loop, because one logical read may span several
  // transfers and the caller wants what came before an error as well as the whole.
  std::string got;
  std::vector<std::uint8_t> buf(buffer);
  for (;;) {
    // The loop ends only on an error result, end of file being one of them. A reader that kept
    // returning zero bytes without an error would keep it going, which is why the bulk test puts a
    // deadline on its context.
    base::Result<std::size_t> n = r.Read(buf);
    if (!n) {
      // This is set on both ways out, so after a clean end `out` equals the returned string, and
      // after a failure it is the only way to see the delivered bytes.
      if (out != nullptr) *out = got;
      if (base::Is(n.error(), base::kErrEOF)) return got;
      return base::Fail(n.error());
    }
    // A call may fill less than the buffer, so only the first *n bytes are new; the rest may be
    // left from an earlier call.
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// Credentials that always give the token `v`.
platform::oauth2::CredentialsPtr StaticCreds(std::string v) {
  return std::make_shared<const platform::oauth2::Credentials>(platform::oauth2::Credentials{
      .TokenSource = platform::oauth2::StaticTokenSource(platform::oauth2::Token{.AccessToken = std::move(v)})});
}

// Fixture that runs one object store per test. SetUp starts a plain one, Control scripts it, Put
// stores objects through Control, and EmulatorClient makes a client that talks to it. The tests
// then compare the server's log with the requests they expect; the control posts do not show up in
// that log.
class ObjectStoreTest : public ::testing::Test {
 protected:
  // Calling this again inside a test replaces the server: the port, the stored objects and the log
  // all start afresh, so objects must be put again and clients made anew.
  void Start(std::vector<std::string> args = {}, bool tls = false) {
    server_ = testing::PythonServer::Start("object_store.py", std::move(args), tls).value();
  }
  void SetUp() override { Start(); }

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  void Control(std::string_view what, const json& doc) {
    // One client is shared by every control post of the process. It trusts the test CA, so the
    // same client also works after Start has been called with tls set, and the null proxy is meant
    // to keep posts to the loopback server direct.
    static const http::Client* const hc = new http::Client(std::make_shared<http::Transport>(
        http::TransportOptions{.proxy = nullptr, .root_cas_pem = testing::TestCA().ca_pem}));
    const std::string url = server_->URL("/_control/" + std::string(what));
    base::Result<http::Response> res = hc->Post(base::Background(), url, "application/json", doc.dump());
    // A fatal assertion in a helper leaves only the helper. The test goes on after a failed
    // control post, but is already marked as failed.
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status_code, 200);
    (void)http::ReadAll(*res->body);
    (void)res->body->Close();
  }

  // Data travels as base64 because JSON strings must be valid Unicode and the payload is arbitrary
  // bytes.
  void Put(const std::string& bucket, const std::string& name, const std::string& data, json extra = json::object()) {
    json doc = {{"bucket", bucket},
                {"name", name},
                {"generation", kGeneration},
                {"data_base64", base::base64::Encode(base::ByteView(
                                    reinterpret_cast<const std::uint8_t*>(data.data()), data.size()))}};
    // Keys in `extra` are added, or replace those set above, so {"gzip": true} adds a property
    // while a "generation" key would override the common one.
    doc.update(extra);
    Control("object", doc);
  }

  // The variable is set only while the client is constructed. The tests read through the client
  // after this returns, so the host must be taken at construction. A failure is recorded without
  // stopping the test and gives null, which is why some callers assert on the pointer.
  std::unique_ptr<Client> EmulatorClient(std::vector<transport::option::ClientOptionPtr> opts = {}) {
    ScopedEnv env("STORAGE_EMULATOR_HOST", HostPort());
    base::Result<std::unique_ptr<Client>> c = NewClient(base::Background(), std::move(opts));
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  // The server belongs to the fixture, so it is still there when a test's own clients and readers
  // are destroyed at the end of the test body.
  std::unique_ptr<testing::PythonServer> server_;
  // Back-off pauses of a nanosecond: retried cases take no time.
  transport::hurm::ScopedPauseDraw shortest_{[](std::int64_t) { return std::int64_t{0}; }};
};

// ---- Reads: one table of the reader's paths ----

struct WantRequest {
  // A default-constructed entry stands for a plain GET of the object with neither Range nor query,
  // so "{}" in the table means exactly that.
  std::string method = "GET";
  std::string range{};  // "" none; "bytes=*" any value starting with "bytes="
  // The query is given without its "?" and compared literally, so the order of its parameters
  // counts.
  std::string query{};
};

// One row of the table: what is stored, which faults the server plays, what is asked for, and the
// exact bytes or error and requests that must result. The defaults describe a clean read of the
// whole object, so a row names only what differs.
struct ReadCase {
  const char* name;
  // These fields go to Put as `extra`, for instance {"gzip", true} to store the payload
  // compressed.
  json object = json::object();
  // Faults are used up in order, one per request, or `count` requests when that is given. With a
  // reset followed by "ignore_range", the first answer is cut and the second ignores its Range.
  json faults = json::array();
  // A negative offset counts back from the end: -10 on 10,000 bytes starts at byte 9990.
  std::int64_t offset = 0;
  // Minus one reads to the end; zero asks for attributes alone and turns the request into a HEAD.
  std::int64_t length = -1;
  // The bytes the read gives (a range of the payload), when it succeeds.
  std::size_t from = 0, to = 10000;
  // The whole message is compared, so a change in its wording breaks the row. Empty means that the
  // read must succeed.
  std::string wantErr{};
  // Every request must be listed, in order. An additional retry fails the row just as a missing
  // one does.
  std::vector<WantRequest> requests{};
  // Only the name that is read changes. The object is stored as "o" in every row, so any other
  // name is one the server does not have.
  std::string objectName = "o";
  // The read's attempt limit; none: the default retry configuration.
  std::optional<int> maxAttempts{};
};

// `h` with a retry configuration that allows `n` attempts.
std::unique_ptr<ObjectHandle> WithAttempts(const ObjectHandle& h, int n) {
  // The configuration is a fresh shared object, so the limit touches neither the client nor other
  // handles.
  auto config = std::make_shared<retryConfig>();
  config->maxAttempts = n;
  ObjectReadOptions read;
  read.retry = config;
  // The result is a new handle. Tests pass a temporary as `h`, which is gone after the full
  // expression, so the returned handle has to stand on its own.
  return WithReadOptions(h, read);
}

// Error messages print a CRC as an unsigned decimal number, and the expected texts are built in
// the same form.
std::string CRCText(std::uint32_t u) { return std::to_string(u); }

// Each parameter gets its own fixture, and with it its own server, so faults left over from one
// row cannot reach the next.
class ReadTable : public ObjectStoreTest, public ::testing::WithParamInterface<ReadCase> {};

// Faults are set after the object is stored and before the client exists, so the first fault meets
// the first request of the read.
TEST_P(ReadTable, ReadsAndRequests) {
  const ReadCase& c = GetParam();
  Put("b", "o", Payload(), c.object);
  Control("faults", c.faults);
  std::unique_ptr<Client> client = EmulatorClient();
  ASSERT_NE(client, nullptr);

  std::unique_ptr<ObjectHandle> h = client->Bucket("b")->Object(c.objectName);
  if (c.maxAttempts) h = WithAttempts(*h, *c.maxAttempts);
  base::Result<std::unique_ptr<Reader>> r = h->NewRangeReader(base::Background(), c.offset, c.length);
  // A failure to open and a failure while reading end up in the same result. A row's wantErr
  // therefore matches either and does not say at which stage the error appeared; the request list
  // helps to tell.
  base::Result<std::string> got = r ? ReadToEnd(**r) : base::Result<std::string>(base::Fail(r.error()));
  if (c.wantErr.empty()) {
    ASSERT_TRUE(got) << got.error().message();
    // `from` and `to` are a half-open range of the payload: 100 and 150 stand for 50 bytes, from
    // 100 up to and including 149.
    EXPECT_EQ(*got, Payload().substr(c.from, c.to - c.from));
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.wantErr);
  }
  // Closing must report no error, also after a read that failed. When opening failed there is no
  // reader to close.
  if (r) {
    EXPECT_FALSE((*r)->Close());
  }

  const std::vector<testing::LoggedRequest> log = server_->Log();
  // This has to be fatal, because the loop below indexes c.requests by the position in the log.
  ASSERT_EQ(log.size(), c.requests.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    const WantRequest& w = c.requests[i];
    EXPECT_EQ(log[i].method, w.method) << i;
    // The name goes into the target unescaped, which is right only for names that need no
    // escaping, as those of the table do. Names with special characters have a test of their own
    // further down.
    const std::string target = "/b/" + c.objectName + (w.query.empty() ? "" : "?" + w.query);
    EXPECT_EQ(log[i].target, target) << i;
    // With gzip or a peer reset, the number of bytes that reached the reader before the cut
    // depends on buffering, so those rows check only that some range was asked for.
    if (w.range == "bytes=*") {
      EXPECT_TRUE(Header(log[i], "Range").starts_with("bytes=")) << i;
    } else {
      EXPECT_EQ(Header(log[i], "Range"), w.range) << i;
    }
    // An emulator client sends no credentials, neither on the first request nor on a reopen.
    EXPECT_EQ(Header(log[i], "Authorization"), "") << i;
  }
}

// Checksum of the payload as stored uncompressed. The "wrong_crc" fault announces this value plus
// one, which is how the table can spell out both numbers of the error message.
const std::uint32_t kPayloadCRC = base::crc32c::Value(Payload());

// A reopen starts at the read's offset plus the bytes delivered. For offset 100, 1000 bytes and a
// cut, that is byte 1100, and the end stays 5099. A tail of 10 cut after 4 bytes goes on at 9990 +
// 4 = 9994. With cuts every 3000 bytes, 10,000 bytes take four requests (0, 3000, 6000, 9000),
// although only two attempts are allowed, because progress resets the count. In the last row the
// decompressed body starts at byte 0: 100 bytes are skipped and 2900 delivered, so the reopen asks
// from 3000.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadTable,
    ::testing::Values(
        ReadCase{.name = "WholeObject", .requests = {{}}},
        ReadCase{.name = "AttributesOnly", .length = 0, .from = 0, .to = 0, .requests = {{.method = "HEAD"}}},
        ReadCase{.name = "MiddleRange", .offset = 100, .length = 50, .from = 100, .to = 150,
                 .requests = {{.range = "bytes=100-149"}}},
        ReadCase{.name = "LastBytes", .offset = -10, .from = 9990, .requests = {{.range = "bytes=-10"}}},
        ReadCase{.name = "ResetReopensAtFirstUnseenByteOfTheGeneration",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 4000}}},
                 .requests = {{}, {.range = "bytes=4000-", .query = "generation=1234567"}}},
        ReadCase{.name = "WholeResponseToTheReopen",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 4000}}, {{"kind", "ignore_range"}}},
                 .wantErr = "storage: partial request not satisfied",
                 .requests = {{}, {.range = "bytes=4000-", .query = "generation=1234567"}}},
        ReadCase{.name = "HundredBytesThenAResetPassTheCRC",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 100}}},
                 .requests = {{}, {.range = "bytes=100-", .query = "generation=1234567"}}},
        ReadCase{.name = "WrongCRC", .faults = {{{"kind", "wrong_crc"}}},
                 .wantErr = "storage: bad CRC on read: got " + CRCText(kPayloadCRC) + ", want " +
                            CRCText(kPayloadCRC + 1),
                 .requests = {{}}},
        // "md5=..., crc32c=...": the CRC piece begins with a blank, so no CRC is checked.
        ReadCase{.name = "CRCPieceAfterABlankIsNotFound", .object = {{"joined_hash", true}},
                 .faults = {{{"kind", "wrong_crc"}}}, .requests = {{}}},
        ReadCase{.name = "MissingObjectIsOneRequest", .wantErr = "storage: object doesn't exist", .requests = {{}},
                 .objectName = "missing"},
        ReadCase{.name = "ResetOfARangeKeepsItsEnd", .faults = {{{"kind", "reset_after"}, {"bytes", 1000}}},
                 .offset = 100, .length = 5000, .from = 100, .to = 5100,
                 .requests = {{.range = "bytes=100-5099"}, {.range = "bytes=1100-5099", .query = "generation=1234567"}}},
        // Cut after the last byte: nothing is asked again, and no byte comes twice.
        ReadCase{.name = "TailCutAfterItsLastByte",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 10}, {"chunked", true}}},
                 .offset = -10, .from = 9990, .requests = {{.range = "bytes=-10"}}},
        ReadCase{.name = "ResetByThePeer", .faults = {{{"kind", "reset_after"}, {"bytes", 4000}, {"rst", true}}},
                 .requests = {{}, {.range = "bytes=*", .query = "generation=1234567"}}},
        ReadCase{.name = "TailResetInTheMiddle", .faults = {{{"kind", "reset_after"}, {"bytes", 4}}}, .offset = -10,
                 .from = 9990, .requests = {{.range = "bytes=-10"}, {.range = "bytes=9994-", .query = "generation=1234567"}}},
        ReadCase{.name = "StoredGzipDecodedByTheClient", .object = {{"gzip", true}}, .requests = {{}}},
        ReadCase{.name = "TranscodedReopenSkipsWhatWasDelivered", .object = {{"gzip", true}},
                 .faults = {{{"kind", "reset_after"}, {"bytes", 3000}}},
                 .requests = {{}, {.range = "bytes=*", .query = "generation=1234567"}}},
        ReadCase{.name = "ShortSkipIsRetried", .object = {{"gzip", true}},
                 .faults = {{{"kind", "reset_after"}, {"bytes", 3000}}, {{"kind", "reset_after"}, {"bytes", 10}}},
                 .requests = {{}, {.range = "bytes=*", .query = "generation=1234567"},
                              {.range = "bytes=*", .query = "generation=1234567"}}},
        ReadCase{.name = "ServerErrorsThenSuccess",
                 .faults = {{{"kind", "status"}, {"code", 503}, {"count", 2}}},
                 .requests = {{}, {}, {}}},
        // Misbehaving servers: each read ends in the object's bytes or in an error.
        ReadCase{.name = "CutAtZeroEveryTimeEndsAtTheAttemptLimit",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 0}, {"count", 100}}},
                 .wantErr = "storage: retry failed after 3 attempts; last error: unexpected EOF",
                 .requests = {{}, {.query = "generation=1234567"}, {.query = "generation=1234567"}},
                 .maxAttempts = 3},
        ReadCase{.name = "CutsWithProgressStartTheCountAfresh",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 3000}, {"count", 3}}},
                 .requests = {{}, {.range = "bytes=3000-", .query = "generation=1234567"},
                              {.range = "bytes=6000-", .query = "generation=1234567"},
                              {.range = "bytes=9000-", .query = "generation=1234567"}},
                 .maxAttempts = 2},
        ReadCase{.name = "ReopenAnsweredFromByteZero",
                 .faults = {{{"kind", "reset_after"}, {"bytes", 1000}}, {{"kind", "range_from"}, {"start", 0}}},
                 .offset = 100, .length = 5000,
                 .wantErr = "storage: read from byte 1100 answered with Content-Range \"bytes 0-9999/10000\"",
                 .requests = {{.range = "bytes=100-5099"}, {.range = "bytes=1100-5099", .query = "generation=1234567"}}},
        ReadCase{.name = "RangeAnsweredFromElsewhere", .faults = {{{"kind", "range_from"}, {"start", 99}}},
                 .offset = 100, .length = 50,
                 .wantErr = "storage: read from byte 100 answered with Content-Range \"bytes 99-9999/10000\"",
                 .requests = {{.range = "bytes=100-149"}}},
        ReadCase{.name = "WholeAnswerToARangeFromZeroGivesTheRange", .faults = {{{"kind", "ignore_range"}}},
                 .length = 50, .from = 0, .to = 50, .requests = {{.range = "bytes=0-49"}}},
        ReadCase{.name = "WholeAnswerToATail", .faults = {{{"kind", "ignore_range"}}}, .offset = -10,
                 .wantErr = "storage: partial request not satisfied", .requests = {{.range = "bytes=-10"}}},
        ReadCase{.name = "TranscodedAnswerToARangeSkipsToItsStart", .object = {{"gzip", true}}, .offset = 100,
                 .length = 50, .from = 100, .to = 150, .requests = {{.range = "bytes=100-149"}}},
        ReadCase{.name = "CompressedAnswerToAReopenOfDecompressedBytes", .object = {{"gzip", true}},
                 .faults = {{{"kind", "reset_after"}, {"bytes", 3000}}, {{"kind", "force_gzip"}}}, .offset = 100,
                 .wantErr = "storage: reopened read answered with Content-Encoding \"gzip\", the first answer had \"\"",
                 .requests = {{.range = "bytes=100-"}, {.range = "bytes=3000-", .query = "generation=1234567"}}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Reopens are attempts of the read's retry loop: after a body that broke with nothing delivered,
// the pause ceilings grow as between any other attempts (1 s, 2 s, 4 s by default).
TEST_F(ObjectStoreTest, ReopensWithoutProgressPauseAsTheBackOffSays) {
  Put("b", "o", Payload());
  // The count is far above the four attempts, so every answer breaks before its first byte and no
  // progress can reset the attempt count.
  Control("faults", json::array({{{"kind", "reset_after"}, {"bytes", 0}, {"count", 100}}}));
  std::vector<base::Duration> ceilings;
  // This draw takes the place of the fixture's while it is in scope. It receives the ceiling of
  // each pause, records it and picks zero, so the test sees the back-off without waiting for it.
  // It is declared after `ceilings`, which it refers to, and so is gone before the vector is.
  transport::hurm::ScopedPauseDraw draw([&](std::int64_t n) {
    ceilings.push_back(std::chrono::nanoseconds(n));
    return std::int64_t{0};
  });
  std::unique_ptr<Client> client = EmulatorClient();
  std::unique_ptr<ObjectHandle> h = WithAttempts(*client->Bucket("b")->Object("o"), 4);
  base::Result<std::unique_ptr<Reader>> r = h->NewRangeReader(base::Background(), 0, -1);
  base::Result<std::string> got = r ? ReadToEnd(**r) : base::Result<std::string>(base::Fail(r.error()));
  ASSERT_FALSE(got);
  // Only the start is compared; how the last broken transfer is worded is left open.
  EXPECT_TRUE(got.error().message().starts_with("storage: retry failed after 4 attempts; last error: "))
      << got.error().message();
  EXPECT_EQ(server_->Log().size(), 4u);
  // Four attempts have three gaps between them, so three ceilings are recorded, each double the
  // one before. There is no pause after the last attempt.
  EXPECT_EQ(ceilings, (std::vector<base::Duration>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                   std::chrono::seconds(4)}));
}

// A 1 MiB object from a server that cuts every answer after 1 KiB: each reopen made progress, so
// two attempts per count suffice, and the attempt header is as long on the last request as on
// the first.
TEST_F(ObjectStoreTest, CutsEveryKiBStillDeliverTheWholeObject) {
  std::string big;
  // The object is 1024 windows of the payload, each starting one byte later than the one before,
  // so neighbouring blocks differ. A reopen that landed a block too early or too late would change
  // the result, which repeated equal blocks would hide.
  for (int i = 0; i < 1024; ++i) big += Payload().substr(static_cast<std::size_t>(i), 1024);
  Put("b", "big", big);
  // The count exceeds the 1024 requests needed, so the server does not run out of cuts before the
  // object is complete.
  Control("faults", json::array({{{"kind", "reset_after"}, {"bytes", 1024}, {"count", 2000}}}));
  std::unique_ptr<Client> client = EmulatorClient();
  // Two attempts would allow a single reopen if the count ran over the whole read. More than a
  // thousand succeed because each delivers bytes first.
  std::unique_ptr<ObjectHandle> h = WithAttempts(*client->Bucket("b")->Object("big"), 2);
  base::Result<std::unique_ptr<Reader>> r = h->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  base::Result<std::string> got = ReadToEnd(**r);
  ASSERT_TRUE(got) << got.error().message();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a megabyte each.
  EXPECT_TRUE(*got == big);
  const std::vector<testing::LoggedRequest> log = server_->Log();
  // 1,048,576 bytes at 1024 per answer make 1024 requests. The cut after the last byte does not
  // cause another one.
  ASSERT_EQ(log.size(), 1024u);
  // Index 1000 is the request after 1000 answers of 1024 bytes, so it starts at 1000 * 1024 =
  // 1,024,000.
  EXPECT_EQ(Header(log[1000], "Range"), "bytes=1024000-");
  EXPECT_EQ(Header(log[1000], "X-Hlvn-Api-Client").size(), Header(log[0], "X-Hlvn-Api-Client").size());
}

// A bulk read through 64 KiB buffers of an object many times the transport's receive buffer:
// each buffer is filled straight from the transfer, which pauses between reads. The CRC covers
// every byte exactly once, also when a cut mid-way makes the read reopen, and a wrong one is
// found after the last byte.
TEST_F(ObjectStoreTest, BulkReadsCheckTheCRCOfEveryByteOnce) {
  std::string big;
  while (big.size() < (3u << 20)) big += Payload();
  // The loop stops at 315 copies, 3,150,000 bytes, so this shortens the string to 3,145,733 and
  // pads nothing. The five bytes over 3 MiB make the size no multiple of the 64 KiB buffer, so the
  // last read is a short one.
  big.resize((3u << 20) + 5);
  // A local row type: the faults to play, the error expected after the last byte ("" for none) and
  // the Range header of each request.
  struct Case {
    const char* name;
    json faults;
    std::string wantErr;
    // The Range headers of the requests the read makes.
    std::vector<std::string> ranges;
  };
  const std::uint32_t crc = base::crc32c::Value(big);
  // The cut falls at (3 << 19) + 7 = 1,572,871 bytes. That is 24 full buffers of 64 KiB and 7
  // bytes, so the position lies inside a buffer, not on a boundary, and the reopen must ask from
  // exactly that byte.
  const Case cases[] = {
      {"Whole", json::array(), "", {""}},
      {"CutMidWay", json::array({{{"kind", "reset_after"}, {"bytes", (3 << 19) + 7}}}), "", {"", "bytes=1572871-"}},
      {"WrongCRC", json::array({{{"kind", "wrong_crc"}}}),
       "storage: bad CRC on read: got " + CRCText(crc) + ", want " + CRCText(crc + 1), {""}},
  };
  Put("b", "big", big);
  std::unique_ptr<Client> client = EmulatorClient();
  ASSERT_NE(client, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control("faults", c.faults);
    // The cases share one server and its log keeps growing, so each case looks only at the entries
    // added after this point.
    const std::size_t before = server_->Log().size();
    // The bound turns a read that stops short into a failure rather than a hang.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
    // The handles are temporaries that end with this statement; the reader goes on without them.
    base::Result<std::unique_ptr<Reader>> r = client->Bucket("b")->Object("big")->NewRangeReader(ctx, 0, -1);
    ASSERT_TRUE(r) << r.error().message();
    std::string delivered;
    base::Result<std::string> got = ReadToEnd(**r, 64 << 10, &delivered);
    // This is checked before the outcome and holds for the wrong CRC too. The mismatch can be
    // known only once every byte has been summed, and by then the caller has all of them.
    EXPECT_TRUE(delivered == big);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantErr);
    }
    EXPECT_FALSE((*r)->Close());
    const std::vector<testing::LoggedRequest> log = server_->Log();
    std::vector<std::string> ranges;
    // A request without a range adds "" to the list, so the first request of each case appears as
    // an empty string.
    for (std::size_t i = before; i < log.size(); ++i) ranges.push_back(Header(log[i], "Range"));
    EXPECT_EQ(ranges, c.ranges);
  }
}

// With a stall time-out, a body that stops after its headers is given up after the time-out and
// the read reopens at its first unseen byte, as the retry policy allows.
TEST_F(ObjectStoreTest, StalledBodiesAreReopenedAfterTheStallTimeOut) {
  // The variable is unset so that a value in the surrounding environment cannot influence the
  // time-out, which the expected message gives as 200 ms.
  ScopedEnv initial("DYNAMIC_READ_REQ_INITIAL_TIMEOUT", std::nullopt);
  const struct {
    const char* name;
    // `stalls` is how many answers stop, `bytes` how much of the body each sends before it does.
    int stalls, bytes;
    std::string wantErr;  // "": the whole object
    std::size_t requests;
    // Range of the second request. It is empty when nothing was delivered, since going on from
    // byte 0 to the end needs no Range header.
    std::string reopenRange;
  } cases[] = {
      {"OneStallAfterSomeBytes", 1, 4000, "", 2, "bytes=4000-"},
      {"EveryBodyStallsAtOnce", 100, 0,
       "storage: retry failed after 3 attempts; last error: storage: no byte of the answer within 200ms: context "
       "deadline exceeded",
       3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new server, so its log starts empty and the request count below needs no
    // offset. The object has to be stored again for the same reason.
    Start();
    Put("b", "o", Payload());
    Control("faults", json::array({{{"kind", "stall_after"}, {"bytes", c.bytes}, {"count", c.stalls}}}));
    // Declared before the client that is given its address, so it is destroyed after it.
    experimental::ReadStallTimeoutConfig config{.Min = std::chrono::milliseconds(200)};
    std::unique_ptr<Client> client = EmulatorClient({experimental::WithReadStallTimeout(&config)});
    // Three attempts bound the second case, in which every answer stalls without progress. The
    // first case needs only one reopen.
    std::unique_ptr<ObjectHandle> h = WithAttempts(*client->Bucket("b")->Object("o"), 3);
    base::Result<std::unique_ptr<Reader>> r = h->NewRangeReader(base::Background(), 0, -1);
    // Opening succeeds even where the body stalls at once, because the headers have already come.
    // The time-out and the retries then show up in the Read calls.
    ASSERT_TRUE(r) << r.error().message();
    base::Result<std::string> got = ReadToEnd(**r);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(*got == Payload());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantErr);
    }
    EXPECT_FALSE((*r)->Close());
    // The threads that watched the bodies end with them.
    EXPECT_TRUE(awaitStallGuardedExchanges(std::chrono::seconds(30)));
    const std::vector<testing::LoggedRequest> log = server_->Log();
    ASSERT_EQ(log.size(), c.requests);
    // Both cases expect at least two requests and the count was asserted just above, so the index
    // exists.
    EXPECT_EQ(Header(log[1], "Range"), c.reopenRange);
  }
}

TEST_F(ObjectStoreTest, AttributesComeFromTheAnswer) {
  // The values stored here are the ones the server announces in its answer; the checks below look
  // for each of them in the reader's attributes.
  Put("b", "o", Payload(),
      {{"content_type", "text/plain"},
       {"cache_control", "no-cache"},
       {"last_modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
       {"metageneration", 7},
       {"metadata", {{"Owner", "a"}}}});
  std::unique_ptr<Client> client = EmulatorClient();
  std::unique_ptr<ObjectHandle> obj = client->Bucket("b")->Object("o");

  base::Result<std::unique_ptr<Reader>> whole = obj->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(whole) << whole.error().message();
  const ReaderObjectAttrs& a = (*whole)->Attrs();
  EXPECT_EQ(a.Size, 10000);
  EXPECT_EQ(a.StartOffset, 0);
  EXPECT_EQ(a.ContentType, "text/plain");
  EXPECT_EQ(a.CacheControl, "no-cache");
  // The time is formatted back into the HTTP form, so the comparison covers both parsing and value
  // to the second.
  EXPECT_EQ(platform::walltime::FormatHTTPDate(a.LastModified), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(a.Generation, kGeneration);
  EXPECT_EQ(a.Metageneration, 7);
  EXPECT_EQ(a.CRC32C, kPayloadCRC);
  EXPECT_FALSE(a.Decompressed);
  ASSERT_NE((*whole)->Metadata(), nullptr);
  EXPECT_EQ(*(*whole)->Metadata(), (std::map<std::string, std::string>{{"Owner", "a"}}));
  // Nothing has been read yet, so the whole size remains. The same call after WriteTo must give
  // zero.
  EXPECT_EQ((*whole)->Remain(), 10000);
  std::string copied;
  // The sink reports how many bytes it took, here the whole piece each time. The total that
  // WriteTo returns is checked against the object's size.
  base::Result<std::int64_t> n = (*whole)->WriteTo([&](std::span<const std::uint8_t> b) -> base::Result<std::size_t> {
    copied.append(reinterpret_cast<const char*>(b.data()), b.size());
    return b.size();
  });
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 10000);
  EXPECT_EQ(copied, Payload());
  EXPECT_EQ((*whole)->Remain(), 0);
  EXPECT_FALSE((*whole)->Close());

  base::Result<std::unique_ptr<Reader>> range = obj->NewRangeReader(base::Background(), 100, 50);
  ASSERT_TRUE(range);
  // Size is that of the whole object, not of the 50 bytes asked for; the amount asked for plays no
  // part in it.
  EXPECT_EQ((*range)->Attrs().Size, 10000);
  EXPECT_EQ((*range)->Attrs().StartOffset, 100);
  // The announced CRC covers the complete object, so the bytes of a part cannot be compared with
  // it. The cast reaches checkCRC on the concrete reader type.
  EXPECT_FALSE(static_cast<objectReader&>(**range).checkCRC());

  // Length zero fetches attributes only. No bytes will come, so nothing remains and there is
  // nothing to sum.
  base::Result<std::unique_ptr<Reader>> head = obj->NewRangeReader(base::Background(), 0, 0);
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)->Remain(), 0);
  EXPECT_FALSE(static_cast<objectReader&>(**head).checkCRC());
}

// The client is closed and gone before the transfer breaks; the reopen still has what it needs.
TEST_F(ObjectStoreTest, AReaderOutlivesItsClient) {
  Put("b", "o", Payload());
  Control("faults", json::array({{{"kind", "reset_after"}, {"bytes", 4000}}}));
  std::unique_ptr<Client> client = EmulatorClient();
  base::Result<std::unique_ptr<Reader>> r = client->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(client->Close());
  client.reset();
  EXPECT_EQ(ReadToEnd(**r).value(), Payload());
  // The second request shows that the transfer did break and was reopened with the client already
  // destroyed. Without this check, a run in which no cut took place would pass as well.
  EXPECT_EQ(server_->Log().size(), 2u);
}

TEST_F(ObjectStoreTest, StoredGzipIsDecompressedWithoutItsLength) {
  Put("b", "o", Payload(), {{"gzip", true}});
  std::unique_ptr<Client> client = EmulatorClient();
  base::Result<std::unique_ptr<Reader>> r = client->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  // The stored length counts compressed bytes and would mislead someone sizing a buffer, so the
  // size is reported as unknown.
  EXPECT_EQ((*r)->Size(), -1);
  // The caller gets plain bytes, so the encoding they were stored in is not reported; Decompressed
  // tells that a conversion took place.
  EXPECT_EQ((*r)->ContentEncoding(), "");
  EXPECT_TRUE((*r)->Attrs().Decompressed);
  EXPECT_EQ(ReadToEnd(**r).value(), Payload());
  EXPECT_EQ(Header(server_->Log()[0], "Accept-Encoding"), "gzip");

  // Asked for as stored, the bytes stay compressed and their CRC is checked.
  ObjectReadOptions compressed;
  compressed.readCompressed = true;
  // The handle is a copy with the option set. The reader `r`, opened through a plain handle, is
  // unaffected.
  std::unique_ptr<ObjectHandle> h = WithReadOptions(*client->Bucket("b")->Object("o"), compressed);
  base::Result<std::unique_ptr<Reader>> raw = h->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ((*raw)->ContentEncoding(), "gzip");
  EXPECT_TRUE(static_cast<objectReader&>(**raw).checkCRC());
  base::Result<std::string> bytes = ReadToEnd(**raw);
  ASSERT_TRUE(bytes) << bytes.error().message();
  // These two bytes open every gzip stream, so their presence shows that the content was handed
  // over still compressed.
  EXPECT_EQ(bytes->substr(0, 2), "\x1f\x8b");
}

TEST_F(ObjectStoreTest, ChecksComeBeforeSending) {
  Put("b", "o", Payload());
  std::unique_ptr<Client> client = EmulatorClient();
  ObjectReadOptions badKey;
  // Five bytes, where an AES-256 key has 32.
  badKey.encryptionKey = base::Bytes(5, 1);
  ObjectReadOptions emptyConds;
  // An optional that holds empty conditions is not the same as no conditions: the first is an
  // error, the second an ordinary read.
  emptyConds.conds = Conditions{};
  ObjectReadOptions notMatch;
  notMatch.conds = Conditions{.GenerationNotMatch = kGeneration};
  ObjectReadOptions metaNotMatch;
  metaNotMatch.conds = Conditions{.MetagenerationNotMatch = 1};
  // Each row breaks one rule, except the first, whose object name "." is invalid too. Its expected
  // message shows that the bucket is checked before the object. The row with offset -5 and length
  // 5 fails because a read from the end may not have a length of its own.
  const struct {
    std::string bucket, object;
    std::int64_t offset, length;
    std::optional<ObjectReadOptions> read;
    std::string want;
  } cases[] = {
      {"", ".", 0, -1, {}, "storage: bucket name is empty"},
      {"b", "", 0, -1, {}, "storage: object name is empty"},
      {"b", ".", 0, -1, {}, "storage: object name \".\" is not valid"},
      {"b", "..", 0, -1, {}, "storage: object name \"..\" is not valid"},
      {"b", "a\xff", 0, -1, {}, "storage: object name \"a\\xff\" is not valid UTF-8"},
      {"b", "o", -5, 5, {}, "storage: invalid offset -5 < 0 requires negative length"},
      {"b", "o", 0, -1, emptyConds, "storage: NewRangeReader: empty conditions"},
      {"b", "o", 0, -1, badKey, "storage: not a 32-byte AES-256 key"},
      {"b", "o", 0, -1, notMatch, "storage: NewRangeReader: ifGenerationNotMatch not supported"},
      {"b", "o", 0, -1, metaNotMatch, "storage: NewRangeReader: ifMetagenerationNotMatch not supported"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ObjectHandle> h = client->Bucket(c.bucket)->Object(c.object);
    if (c.read) h = WithReadOptions(*h, *c.read);
    base::Result<std::unique_ptr<Reader>> r = h->NewRangeReader(base::Background(), c.offset, c.length);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // This is the point of the test: after all the rows, the server has not seen a single request
  // for an object.
  EXPECT_TRUE(server_->Log().empty());
}

// With pauses of a nanosecond the loop asks again and again until the caller's deadline ends it.
// A deadline that falls during a pause, or after an answer came, gives an error that carries the
// last answer; one that falls while a request is on the wire ends the call with that attempt's
// own error, the context's. The deadline leaves a loaded machine time for several answers.
TEST_F(ObjectStoreTest, ServerErrorsRunToTheDeadline) {
  Put("b", "o", Payload());
  // A million refusals are more than the two seconds are expected to use up, so the deadline, not
  // a success, ends the loop.
  Control("faults", json::array({{{"kind", "status"}, {"code", 503}, {"count", 1000000}}}));
  std::unique_ptr<Client> client = EmulatorClient();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(2));
  base::Result<std::unique_ptr<Reader>> r = client->Bucket("b")->Object("o")->NewRangeReader(ctx, 0, -1);
  // Checked before cancel() is called, so the error can only come from the deadline having passed.
  // It shows that the call did not give up early.
  EXPECT_TRUE(base::Is(ctx->Err(), base::kErrDeadlineExceeded));
  cancel();
  ASSERT_FALSE(r);
  // At least two requests prove that a 503 was retried.
  EXPECT_GE(server_->Log().size(), 2u);
  // The lookup searches the error's chain. Null means the call ended with a request on the wire
  // and no answer carried along, and then the deadline itself must be found.
  const auto* api = base::As<transport::halvaneapi::Error>(r.error());
  if (api == nullptr) {
    EXPECT_TRUE(base::Is(r.error(), base::kErrDeadlineExceeded)) << r.error().message();
    return;
  }
  EXPECT_EQ(api->Code, 503);
}

// ---- Names on the wire ----

TEST_F(ObjectStoreTest, NamesArriveAsTheirRawPathAsCurlSendsIt) {
  std::unique_ptr<Client> client = EmulatorClient();
  // The names hold what URL handling tends to change: dot segments that would be collapsed, "?"
  // and "#" that would end the path, a lone percent sign, a blank, a line feed and bytes outside
  // ASCII.
  const std::string names[] = {"a/b/c", "x/../y", "./z", "q?x=1", "h#f", "100%", "two words", "line\nfeed", "caf\xc3\xa9"};
  for (const std::string& name : names) {
    Put("bk", name, "body of " + name);
    base::Result<std::unique_ptr<Reader>> r = client->Bucket("bk")->Object(name)->NewRangeReader(base::Background(), 0, -1);
    ASSERT_TRUE(r) << base::Quote(name) << ": " << r.error().message();
    // The body contains the name, so the right bytes prove that the request reached this object
    // and not another of the list.
    EXPECT_EQ(ReadToEnd(**r).value(), "body of " + name);
    EXPECT_FALSE((*r)->Close());

    const std::string raw = server_->Log().back().target;
    base::Result<std::string> decoded = platform::url::PathUnescape(raw);
    ASSERT_TRUE(decoded);
    // Decoding the target must give the name back. For "100%" the wire has to carry "%25", and for
    // "q?x=1" an escaped question mark, or the server would take the rest as a query.
    EXPECT_EQ(*decoded, "/bk/" + name) << raw;
    EXPECT_EQ(raw, xmlObjectPath("bk", name));

    // curl, told to send the path as it is, puts the same bytes on the wire.
    const std::string cmd = "curl --path-as-is -s -o /dev/null 'http://" + HostPort() + raw + "'";
    // The target stands in single quotes for the shell, which works because none of the names
    // contains one. Exit status zero means that curl completed the exchange, so the newest log
    // entry is now its request.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(server_->Log().back().target, raw);
  }
}

// ---- Construction ----

TEST_F(ObjectStoreTest, EmulatorHostForms) {
  Put("b", "o", "hello");
  // The variable may hold a bare host and port, a URL, or a URL with a path. All three must lead
  // to the same request.
  const std::string forms[] = {HostPort(), "http://" + HostPort(), "http://" + HostPort() + "/some/path/"};
  for (const std::string& form : forms) {
    ScopedEnv env("STORAGE_EMULATOR_HOST", form);
    base::Result<std::unique_ptr<Client>> c = NewClient(base::Background());
    ASSERT_TRUE(c) << form << ": " << c.error().message();
    base::Result<std::unique_ptr<Reader>> r = (*c)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
    ASSERT_TRUE(r) << form << ": " << r.error().message();
    EXPECT_EQ(ReadToEnd(**r).value(), "hello");
    EXPECT_FALSE((*r)->Close());
    EXPECT_FALSE((*c)->Close());
    // A second Close on the same client must be harmless and report no error.
    EXPECT_FALSE((*c)->Close());
    const testing::LoggedRequest last = server_->Log().back();
    // The path "/some/path/" of the third form does not appear in the target: reads take only
    // scheme and host from the variable.
    EXPECT_EQ(last.target, "/b/o") << form;
    EXPECT_EQ(Header(last, "Authorization"), "") << form;
    EXPECT_EQ(Header(last, "User-Agent"), "") << form;
  }
  // Three forms, one read each: neither constructing nor closing a client sends anything.
  EXPECT_EQ(server_->Log().size(), 3u);
}

TEST_F(ObjectStoreTest, AnEmulatorURLThatDoesNotParseIsReturnedAsItIs) {
  // "%zz" is not a port number, so parsing fails before any connection is tried.
  const std::string bad = "http://127.0.0.1:%zz/";
  ScopedEnv env("STORAGE_EMULATOR_HOST", bad);
  base::Result<std::unique_ptr<Client>> c = NewClient(base::Background());
  ASSERT_FALSE(c);
  // The expected text comes from parsing the same string directly, so the test holds whatever the
  // parser's wording is and shows that nothing is put around it.
  EXPECT_EQ(c.error().message(), platform::url::Parse(bad).error().message());
  EXPECT_TRUE(server_->Log().empty());
}

TEST_F(ObjectStoreTest, AnExplicitEndpointWins) {
  Put("b", "o", "hello");
  // The variable points at a port where nothing listens. A client that preferred it over the
  // option could not read the object, so the success below proves the precedence.
  ScopedEnv env("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(testing::ClosedPort()));
  base::Result<std::unique_ptr<Client>> c =
      NewClient(base::Background(), {transport::option::WithEndpoint("http://" + HostPort() + "/storage/v1/")});
  ASSERT_TRUE(c) << c.error().message();
  base::Result<std::unique_ptr<Reader>> r = (*c)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadToEnd(**r).value(), "hello");
  EXPECT_EQ(server_->Log().size(), 1u);
}

TEST_F(ObjectStoreTest, TLSEndpointCarriesTheBearerToken) {
  // Replaces the plain server from SetUp with one that speaks TLS and wants this token.
  Start({"--token", "tok-123"}, /*tls=*/true);
  Put("b", "o", "secret bytes");
  ScopedEnv env("STORAGE_EMULATOR_HOST", std::nullopt);
  // While this object lives, transports built from the defaults trust the test CA. The client
  // makes its own transport, so this is how it comes to accept the server's certificate.
  transport::internal::ScopedTransportDefaults base(
      http::TransportOptions{.proxy = nullptr, .root_cas_pem = testing::TestCA().ca_pem});
  auto creds = StaticCreds("tok-123");
  base::Result<std::unique_ptr<Client>> c = NewClient(
      base::Background(), {transport::option::WithEndpoint(server_->URL("/storage/v1/")),
                           transport::option::internaloption::WithCredentials(creds)});
  ASSERT_TRUE(c) << c.error().message();
  base::Result<std::unique_ptr<Reader>> r = (*c)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadToEnd(**r).value(), "secret bytes");
  const testing::LoggedRequest last = server_->Log().back();
  EXPECT_EQ(Header(last, "Authorization"), "Bearer tok-123");
  // The header is present here, unlike for the emulator clients, which send no User-Agent at all.
  EXPECT_EQ(Header(last, "User-Agent"), userAgent());

  // Another token is refused by the server, and the refusal is the API error.
  auto other = StaticCreds("wrong");
  c = NewClient(base::Background(), {transport::option::WithEndpoint(server_->URL("/storage/v1/")),
                                     transport::option::internaloption::WithCredentials(other)});
  ASSERT_TRUE(c);
  r = (*c)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  // The refusal already shows at opening, so there is no reader and no body to read; the server's
  // text is part of the message.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "halvaneapi: got HTTP response code 401 with body: unauthorized");
}

TEST_F(ObjectStoreTest, WithoutCredentialsOnlyACallersClientWillDo) {
  ScopedEnv env("STORAGE_EMULATOR_HOST", std::nullopt);
  // Default credentials are looked for, and the file the environment names is not there.
  ScopedEnv file("HALVANE_APPLICATION_CREDENTIALS", "/nonexistent/halvane-credentials.json");
  // The same lookup is run directly to learn its message. NewClient must fail with that message
  // behind "dialing: ", whatever its wording.
  auto discovery = platform::oauth2::halvane::FindDefaultCredentials(base::Background(), {});
  ASSERT_FALSE(discovery);
  base::Result<std::unique_ptr<Client>> c = NewClient(base::Background());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "dialing: " + discovery.error().message());

  // A caller's own HTTP client may authenticate by other means: the failed lookup is no error.
  auto hc = std::make_shared<const http::Client>(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  Put("b", "o", "hello");
  // The credentials file is still missing here, so the only difference from the failed call is the
  // caller's client and the endpoint.
  c = NewClient(base::Background(), {transport::option::WithHTTPClient(hc),
                                     transport::option::WithEndpoint("http://" + HostPort() + "/storage/v1/")});
  ASSERT_TRUE(c) << c.error().message();
  base::Result<std::unique_ptr<Reader>> r = (*c)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadToEnd(**r).value(), "hello");
}

// Reads over the JSON API: the same reopen at the first unseen byte, the range and the recorded
// generation as parameters of the media get, preconditions as its parameters.
TEST_F(ObjectStoreTest, JSONReadsReopenWithTheRecordedGeneration) {
  // The slash in the name matters: in the JSON path it must arrive as "%2F", or it would split the
  // name into two path segments.
  Put("b", "a/o", Payload());
  Control("faults", json::array({{{"kind", "reset_after"}, {"bytes", 4000}}}));
  ScopedEnv env("STORAGE_EMULATOR_HOST", HostPort());
  base::Result<std::unique_ptr<httpStorageClient>> tc = newHTTPStorageClient(base::Background(), {});
  ASSERT_TRUE(tc) << tc.error().message();
  (*tc)->config.useJSONforReads = true;
  // Offset and length keep their defaults, which here mean the whole object; the first request
  // accordingly has no Range header.
  newRangeReaderParams params;
  params.bucket = "b";
  params.object = "a/o";
  params.conds = Conditions{.MetagenerationMatch = 1};
  const std::vector<storageOptionPtr> opts{std::make_shared<const idempotentOption>(true)};
  base::Result<std::unique_ptr<objectReader>> r = (*tc)->NewRangeReader(base::Background(), params, opts);
  ASSERT_TRUE(r) << r.error().message();
  // The generation is taken from the first answer. The parameters never mention one, yet the
  // reopen below names it, so the read cannot continue in a newer version of the object.
  EXPECT_EQ((*r)->Attrs().Generation, kGeneration);
  EXPECT_EQ(ReadToEnd(**r).value(), Payload());
  const std::vector<testing::LoggedRequest> log = server_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target,
            "/storage/v1/b/b/o/a%2Fo?alt=media&ifMetagenerationMatch=1&prettyPrint=false&projection=full");
  EXPECT_EQ(Header(log[0], "Range"), "");
  // The only difference from the first target is "generation=1234567". The precondition is
  // repeated, and the parameters stand in alphabetical order.
  EXPECT_EQ(log[1].target,
            "/storage/v1/b/b/o/a%2Fo?alt=media&generation=1234567&ifMetagenerationMatch=1&prettyPrint=false&"
            "projection=full");
  EXPECT_EQ(Header(log[1], "Range"), "bytes=4000-");

  // Asking for the stored form puts "Accept-Encoding" on the call, which the support layer
  // refuses before sending.
  params.readCompressed = true;
  r = (*tc)->NewRangeReader(base::Background(), params, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "halvane api: custom Accept-Encoding headers not allowed");
  // Still two, so the refused call did not reach the server.
  EXPECT_EQ(server_->Log().size(), 2u);
}

// There is no fixture here, hence no server: only the fields of a newly built client are looked
// at.
TEST(StorageClientConstruction, DefaultEndpointAndReadStallTimeout) {
  // This variable and the next two are unset so that the values below are the built-in defaults,
  // whatever environment the test runs in.
  ScopedEnv env("STORAGE_EMULATOR_HOST", std::nullopt);
  ScopedEnv rate("DYNAMIC_READ_REQ_INCREASE_RATE", std::nullopt);
  ScopedEnv initial("DYNAMIC_READ_REQ_INITIAL_TIMEOUT", std::nullopt);
  experimental::ReadStallTimeoutConfig config;
  auto creds = StaticCreds("t");
  std::vector<transport::option::ClientOptionPtr> opts = {experimental::WithReadStallTimeout(&config),
                                                          transport::option::internaloption::WithCredentials(creds)};
  // The option has filled in the empty configuration through the pointer when it was made, before
  // any client exists.
  EXPECT_EQ(config.Min, std::chrono::milliseconds(500));
  EXPECT_EQ(config.TargetPercentile, 0.99);
  std::vector<storageOptionPtr> sopts{std::make_shared<const clientOption>(opts)};
  base::Result<std::unique_ptr<httpStorageClient>> tc = newHTTPStorageClient(base::Background(), sopts);
  ASSERT_TRUE(tc) << tc.error().message();
  EXPECT_EQ((*tc)->scheme, "https");
  // With no endpoint given, the host is the deployment's storage label and its universe domain
  // joined by a dot.
  EXPECT_EQ((*tc)->xmlHost, deployment::Get().storage_host_label + "." + deployment::Get().default_universe_domain);
  // The pointers are compared, so the client must keep the caller's own credentials object and not
  // a wrapped one.
  EXPECT_EQ((*tc)->creds, creds);
  ASSERT_NE((*tc)->dynamicReadReqStallTimeout, nullptr);
  // The initial delay equals the minimum of 500 ms, since neither the configuration nor the
  // environment sets another.
  EXPECT_EQ((*tc)->dynamicReadReqStallTimeout->initialDelay, std::chrono::milliseconds(500));
  EXPECT_EQ((*tc)->dynamicReadReqStallTimeout->minDelay, std::chrono::milliseconds(500));
  EXPECT_EQ((*tc)->dynamicReadReqStallTimeout->maxDelay, std::chrono::hours(1));
  EXPECT_EQ((*tc)->dynamicReadReqStallTimeout->targetPercentile, 0.99);
}

}  // namespace
}  // namespace cloud::storage
