// The record connection against records crafted with independent half connections, over an
// in-memory transport that shows each transport read and write.
#include "cloud/transport/ssa/record/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/transport/ssa/halfconn/halfconn.h"
#include "cloud/transport/ssa/netconn/testing/stub_conn.h"

namespace cloud::transport::ssa::record {
namespace {

using halfconn::SSAHalfConnection;

// Two different start values, neither of them zero, so a connection that ignored a given sequence
// number or mixed up the two directions could not open the far end's records.
constexpr std::uint64_t kInSequence = 7, kOutSequence = 3;
const base::Bytes kInSecret(32, 0x11);   // what the connection reads with
const base::Bytes kOutSecret(32, 0x22);  // what it writes with

// The transport: reads come from `input` (at most `read_limit` bytes each, then EOF), writes
// are kept one by one; write number `fail_write` reports `fail_written` bytes and an error.
struct Wire {
  // Bytes not yet handed out; FakeConn erases from the front what each read takes.
  std::string input;
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();
  int reads = 0;
  std::vector<base::Bytes> writes;
  // Counted from zero over `writes`; the default -1 matches no write, so nothing fails unless a
  // test asks for it.
  int fail_write = -1;
  std::size_t fail_written = 0;
};

// The Wire is shared because the connection under test takes ownership of its transport, while the
// test still has to feed `input` and look at `writes` afterwards.
class FakeConn final : public netconn::testing::StubConn {
 public:
  explicit FakeConn(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    ++wire_->reads;
    if (wire_->input.empty()) return {0, base::kErrEOF};
    // The smallest of three limits decides, so a read may come back short: with a limit of 999 and
    // 16,000 bytes waiting, a 4096-byte buffer gets 999.
    std::size_t n = std::min({buf.size(), wire_->read_limit, wire_->input.size()});
    std::copy_n(wire_->input.begin(), n, buf.begin());
    wire_->input.erase(0, n);
    return {n, base::Error()};
  }
  netconn::IoResult Write(base::ByteView data) override {
    // The size before the push is the number of the current write. The failing write is stored as
    // well, which moves the count past `fail_write`, so only that one write fails.
    if (static_cast<int>(wire_->writes.size()) == wire_->fail_write) {
      wire_->writes.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(wire_->fail_written));
      return {wire_->fail_written, base::Errorf("broken pipe")};
    }
    wire_->writes.emplace_back(data.begin(), data.end());
    return {data.size(), base::Error()};
  }

 private:
  std::shared_ptr<Wire> wire_;
};

// The suite number has to be the one Connect asks for, since both sides must derive the same keys
// from a secret. A failed New fails the test and gives null.
std::unique_ptr<SSAHalfConnection> Half(const base::Bytes& secret, std::uint64_t sequence) {
  auto hc = SSAHalfConnection::New(0, secret, sequence);
  EXPECT_TRUE(hc.has_value());
  return hc ? std::move(*hc) : nullptr;
}

// The far end: seals what the connection reads, opens what it writes.
struct Peer {
  // The directions are crossed: what the peer seals with is the connection's inbound secret, and
  // what it opens with is the outbound one. Each half counts its own records, so a test must seal
  // and open in the order in which the connection reads and writes.
  std::unique_ptr<SSAHalfConnection> out = Half(kInSecret, kInSequence);
  std::unique_ptr<SSAHalfConnection> in = Half(kOutSecret, kOutSequence);

  // One record whose inner plaintext is exactly `inner` (content, type byte, padding).
  std::string SealInner(base::ByteView inner) {
    // The header declares the sealed length, which is the inner plaintext plus the 16-byte tag.
    // Sealing "x" with its type byte gives 2 + 16 = 18, so the whole record is 23 bytes.
    std::size_t length = inner.size() + 16;
    base::Bytes header = {23, 3, 3, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    base::Bytes record = header;
    // Encrypt adds the sealed bytes behind the header already in `record`; the separate copy of
    // the header is the additional data that the tag covers.
    EXPECT_FALSE(out->Encrypt(record, inner, header));
    return std::string(base::AsString(record));
  }
  std::string Seal(std::uint8_t type, std::string_view content, std::size_t padding = 0) {
    base::Bytes inner(content.begin(), content.end());
    inner.push_back(type);
    // The bytes added by resize are zero, which is what TLS 1.3 padding consists of; the reader
    // finds the type by skipping zeros from the end.
    inner.resize(inner.size() + padding);
    return SealInner(inner);
  }

  // Opens the records of one transport write: their contents and content types.
  std::vector<std::pair<std::string, int>> Open(const base::Bytes& write) {
    // The checks below are EXPECT rather than ASSERT because ASSERT can only be used in a function
    // that returns void.
    std::vector<std::pair<std::string, int>> records;
    for (std::size_t at = 0; at < write.size();) {
      EXPECT_GE(write.size() - at, 5u);
      // Leaves the loop when there is no full header, since the lines below index five bytes.
      if (write.size() - at < 5) break;
      EXPECT_EQ(write[at], 23);
      EXPECT_EQ(write[at + 1], 3);
      EXPECT_EQ(write[at + 2], 3);
      // Big-endian length: the bytes 0x40 0x11 give 16401, the payload of a full record.
      std::size_t length = std::size_t{write[at + 3]} << 8 | write[at + 4];
      EXPECT_LE(at + 5 + length, write.size());
      base::ByteView header(write.data() + at, 5);
      base::Bytes plain;
      EXPECT_FALSE(in->Decrypt(plain, base::ByteView(write.data() + at + 5, length), header));
      // The last byte is the type only because the connection writes no padding; a padded record
      // would show up here as type 0 and fail the caller's check. A plaintext without a type byte
      // is reported as -1.
      int type = plain.empty() ? -1 : plain.back();
      if (!plain.empty()) plain.pop_back();
      records.emplace_back(std::string(base::AsString(plain)), type);
      at += 5 + length;
    }
    return records;
  }
};

std::unique_ptr<netconn::Conn> Connect(const std::shared_ptr<Wire>& wire,
                                       std::optional<base::Bytes> unused = std::nullopt) {
  RecordConnParams params;
  params.NetConn = std::make_unique<FakeConn>(wire);
  params.Ciphersuite = ::ssa::proto::AES_128_GCM_SHA256;
  params.TLSVersion = ::ssa::proto::TLS1_3;
  params.InTrafficSecret = kInSecret;
  params.OutTrafficSecret = kOutSecret;
  params.InSequence = kInSequence;
  params.OutSequence = kOutSequence;
  params.UnusedBuf = std::move(unused);
  auto conn = NewConn(std::move(params));
  EXPECT_TRUE(conn.has_value()) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

// The pattern repeats after 23 bytes, which does not divide the record size: 16384 leaves 8 over,
// so the second record starts with 'i' and not 'a'. Records swapped, lost or sent twice therefore
// change the joined content.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// The default buffer holds more than the 16384 bytes of a full record, so one call can take a
// record's whole content. `out` is replaced each time and ends up empty when nothing was read.
netconn::IoResult ReadInto(netconn::Conn& conn, std::string& out, std::size_t size = 20000) {
  std::string buf(size, '\0');
  netconn::IoResult r = conn.Read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
  out.assign(buf.data(), r.n);
  return r;
}

TEST(RecordConnTest, NewConnRefusesIncompleteOrWrongParameters) {
  struct Case {
    const char* name;
    void (*change)(RecordConnParams&);
    const char* error;
  };
  // Each case spoils one thing in otherwise good parameters. With the unknown suite and with suite
  // 1 both directions are wrong, and the expected text names the inbound one, so the inbound half
  // has to be built first.
  const Case cases[] = {
      {"no transport", [](RecordConnParams& p) { p.NetConn.reset(); }, "conn options must not be nil"},
      {"TLS 1.2", [](RecordConnParams& p) { p.TLSVersion = ::ssa::proto::TLS1_2; }, "TLS version must be TLS 1.3"},
      {"unknown suite", [](RecordConnParams& p) { p.Ciphersuite = static_cast<::ssa::proto::Ciphersuite>(3); },
       "failed to create inbound half connection: failed to create new ciphersuite: 3"},
      {"short inbound secret", [](RecordConnParams& p) { p.InTrafficSecret.pop_back(); },
       "failed to create inbound half connection: supplied traffic secret must be 32 bytes, given: 31 bytes"},
      {"suite 1 with 32-byte secrets",
       [](RecordConnParams& p) { p.Ciphersuite = ::ssa::proto::AES_256_GCM_SHA384; },
       "failed to create inbound half connection: supplied traffic secret must be 48 bytes, given: 32 bytes"},
      {"long outbound secret", [](RecordConnParams& p) { p.OutTrafficSecret.push_back(0); },
       "failed to create outbound half connection: supplied traffic secret must be 32 bytes, given: 33 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ciphersuite and the sequence numbers keep their defaults; the default suite takes 32-byte
    // secrets, as the expected messages show.
    RecordConnParams params;
    params.NetConn = std::make_unique<FakeConn>(std::make_shared<Wire>());
    params.TLSVersion = ::ssa::proto::TLS1_3;
    params.InTrafficSecret = kInSecret;
    params.OutTrafficSecret = kOutSecret;
    c.change(params);
    auto conn = NewConn(std::move(params));
    // Stops here if a connection was made, because error() may only be asked of a failed result.
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message(), c.error);
  }
}

TEST(RecordConnTest, WritesAreCutIntoRecordsAndAtMostSixteenRecordsPerTransportWrite) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> writes;  // bytes of each transport write
  };
  // A record costs 22 bytes over its content: 5 of header, 1 of type and 16 of tag. An empty write
  // still sends one record of 22 bytes. Sixteen full records are 16 * 16406 = 262496 bytes, so
  // byte 262145 goes alone into a second write of 23. For 600000 bytes, two full writes leave
  // 75712, which takes five records.
  const Case cases[] = {
      {0, {22}},
      {1, {23}},
      {16384, {16406}},
      {16385, {16406 + 23}},
      {262144, {262496}},
      {262145, {262496, 23}},
      {600000, {262496, 262496, 75712 + 5 * 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto wire = std::make_shared<Wire>();
    auto conn = Connect(wire);
    // A fresh peer for each case, since each new connection starts again at kOutSequence.
    Peer peer;
    std::string data = Pattern(c.size);
    netconn::IoResult r = conn->Write(base::AsBytes(data));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, c.size);
    std::vector<std::size_t> sizes;
    std::string sent;
    for (const base::Bytes& w : wire->writes) {
      sizes.push_back(w.size());
      for (const auto& [content, type] : peer.Open(w)) {
        EXPECT_EQ(type, 23);
        EXPECT_LE(content.size(), 16384u);
        sent += content;
      }
    }
    EXPECT_EQ(sizes, c.writes);
    // Compared as a bool so that a failure does not print up to 600000 bytes.
    EXPECT_TRUE(sent == data);
  }
}

TEST(RecordConnTest, FailedTransportWriteCountsTheWholeRecordsItSent) {
  auto wire = std::make_shared<Wire>();
  wire->fail_write = 1;
  // Three whole records and the header of a fourth get through before the second write fails.
  wire->fail_written = 3 * 16406 + 5;
  auto conn = Connect(wire);
  std::string data = Pattern(2 * 262144);
  netconn::IoResult r = conn->Write(base::AsBytes(data));
  EXPECT_EQ(r.err.message(), "broken pipe");
  // The first write counts in full and the second with three records of content, 262144 + 49152 =
  // 311296. The five bytes of the broken record carry no content and are not counted.
  EXPECT_EQ(r.n, 262144u + 3 * 16384);
}

// Records from the peer that the connection must refuse, each on a fresh connection.
TEST(RecordConnTest, ReadRefusesMalformedAndUnexpectedRecords) {
  struct Case {
    const char* name;
    std::string (*stream)(Peer&);
    const char* error;
  };
  // The first stream is a header alone, declaring 0x4012 = 16402 bytes, one above the limit of
  // 16384 + 1 + 16; it must be refused without waiting for the payload. Message bytes containing
  // zeros are built with an explicit length, because a plain literal would end at the first zero.
  // "cut short" makes a 31-byte record, of which 20 bytes arrive.
  const Case cases[] = {
      {"declared payload above the limit", [](Peer&) { return std::string("\x17\x03\x03\x40\x12", 5); },
       "record length larger than the limit 16401"},
      {"outer type not application data",
       [](Peer& p) {
         // Altered after sealing, so the tag no longer fits either. The expected error is the
         // header's, which means the header has to be checked before the payload is opened.
         std::string r = p.Seal(23, "x");
         r[0] = 22;
         return r;
       },
       "incorrect type in the header"},
      {"legacy version 3.1",
       [](Peer& p) {
         std::string r = p.Seal(23, "x");
         r[2] = 1;
         return r;
       },
       "incorrect legacy record version in the header"},
      {"altered tag",
       [](Peer& p) {
         std::string r = p.Seal(23, "hello");
         // The last byte of a record belongs to the tag, so content and header stay intact.
         r.back() ^= 1;
         return r;
       },
       "message auth failed: crypto: message authentication failed"},
      {"payload of the tag alone", [](Peer& p) { return p.SealInner({}); }, "application data had length 0"},
      {"all-zero content", [](Peer& p) { return p.SealInner(base::Bytes(9, 0)); }, "unknown record type"},
      {"content type 24", [](Peer& p) { return p.Seal(24, "x"); }, "unknown record type"},
      {"alert of three bytes", [](Peer& p) { return p.Seal(21, std::string("\x02\x28\x00", 3)); }, "invalid alert message size"},
      {"handshake failure alert", [](Peer& p) { return p.Seal(21, "\x02\x28"); },
       "received an unrecognized alert type: 40"},
      {"close notify", [](Peer& p) { return p.Seal(21, std::string("\x01\x00", 2)); },
       "received a close notify alert"},
      {"padded close notify", [](Peer& p) { return p.Seal(21, std::string("\x01\x00", 2), 30); },
       "received a close notify alert"},
      {"unknown handshake message", [](Peer& p) { return p.Seal(22, std::string("\x0b\x00\x00\x01\x00", 5)); },
       "unknown handshake message type"},
      {"key update of two bytes", [](Peer& p) { return p.Seal(22, std::string("\x18\x00\x00\x02\x00\x00", 6)); },
       "invalid handshake key update message length"},
      {"key update before a ticket",
       [](Peer& p) { return p.Seal(22, std::string("\x18\x00\x00\x01\x00\x04\x00\x00\x00", 9)); },
       "key update message must be the last message of a handshake record"},
      {"key update with value 2", [](Peer& p) { return p.Seal(22, std::string("\x18\x00\x00\x01\x02", 5)); },
       "invalid handshake key update message"},
      {"stream ending inside a record", [](Peer& p) { return p.Seal(23, "cut short").substr(0, 20); }, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    auto wire = std::make_shared<Wire>();
    wire->input = c.stream(peer);
    auto conn = Connect(wire);
    std::string got;
    netconn::IoResult r = ReadInto(*conn, got);
    EXPECT_EQ(r.err.message(), c.error);
    EXPECT_EQ(r.n, 0u);
    // A refused record delivers no bytes to the caller and makes the connection send nothing, not
    // even an alert.
    EXPECT_TRUE(wire->writes.empty());
  }
}

TEST(RecordConnTest, RecordsStraddlingTransportReadsAndSmallCallerBuffersLoseNothing) {
  Peer peer;
  std::string a = Pattern(16384), b = Pattern(100), c = "tail";
  // One statement per record: each takes the next sequence number.
  std::string stream = peer.Seal(23, a);
  // Seven bytes of padding, which must not reach the caller.
  stream += peer.Seal(23, b, 7);
  // A handshake record with one complete message: type 4, a three-byte length of 1, and a one-byte
  // body.
  stream += peer.Seal(22, std::string("\x04\x00\x00\x01\x09", 5));
  stream += peer.Seal(23, c);
  auto wire = std::make_shared<Wire>();
  // The handshake left the first 40 bytes; the transport then hands over 999 bytes at a time.
  wire->input = stream.substr(40);
  // A full record of 16406 bytes needs many such reads, and their ends fall inside headers and
  // payloads alike.
  wire->read_limit = 999;
  auto conn = Connect(wire, base::ToBytes(stream.substr(0, 40)));
  std::string all, got;
  int zero_reads = 0;
  // With 3000 bytes a call, the first record alone takes at least six reads, so content that did
  // not fit must be kept for the next call. The ticket lies before the tail, so the loop cannot
  // end without passing it.
  while (all.size() < a.size() + b.size() + c.size()) {
    netconn::IoResult r = ReadInto(*conn, got, 3000);
    // Also ends the loop on an error, which would otherwise repeat without `all` growing.
    ASSERT_FALSE(r.err) << r.err.message();
    if (r.n == 0) ++zero_reads;
    all += got;
  }
  EXPECT_TRUE(all == a + b + c);
  EXPECT_EQ(zero_reads, 1);  // the ticket's record
  EXPECT_EQ(ReadInto(*conn, got).err.message(), "EOF");
}

TEST(RecordConnTest, FirstRecordHandedOverByTheHandshakeIsReadWithoutTheTransport) {
  Peer peer;
  auto wire = std::make_shared<Wire>();
  auto conn = Connect(wire, base::ToBytes(peer.Seal(23, "early data")));
  std::string got;
  netconn::IoResult r = ReadInto(*conn, got);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(got, "early data");
  // The transport has no input and would report EOF, so the content can only come from the bytes
  // handed over.
  EXPECT_EQ(wire->reads, 0);
}

TEST(RecordConnTest, TicketAndKeyUpdateInOneRecordSkipTheTicketAndMoveTheInboundKey) {
  Peer peer;
  auto wire = std::make_shared<Wire>();
  // Two messages in twelve bytes: type 4 with the body "tkt" (4 + 3), then type 0x18, the key
  // update, with the value 0 for "not requested" (4 + 1).
  wire->input = peer.Seal(22, std::string("\x04\x00\x00\x03tkt\x18\x00\x00\x01\x00", 12));
  // The key moves only after the key update is sealed, as that message itself still travels under
  // the old key.
  ASSERT_FALSE(peer.out->UpdateKey());
  wire->input += peer.Seal(23, "under the next key");
  auto conn = Connect(wire);
  std::string got;
  netconn::IoResult r = ReadInto(*conn, got);
  EXPECT_FALSE(r.err);
  // A record of handshake messages alone gives a read of zero bytes without an error, so callers
  // must not take zero for the end of the stream.
  EXPECT_EQ(r.n, 0u);
  r = ReadInto(*conn, got);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(got, "under the next key");
  EXPECT_TRUE(wire->writes.empty());  // an update not requested is not answered
}

TEST(RecordConnTest, RequestedKeyUpdateIsAnsweredUnderTheOldKeyThenBothDirectionsMove) {
  Peer peer;
  auto wire = std::make_shared<Wire>();
  // The final byte 1 asks the connection to update its own sending key too.
  wire->input = peer.Seal(22, std::string("\x18\x00\x00\x01\x01", 5));
  ASSERT_FALSE(peer.out->UpdateKey());
  wire->input += peer.Seal(23, "inbound after");
  auto conn = Connect(wire);
  std::string got;
  netconn::IoResult r = ReadInto(*conn, got);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.n, 0u);
  ASSERT_EQ(wire->writes.size(), 1u);
  // The five-byte message plus 22 bytes of record overhead.
  EXPECT_EQ(wire->writes[0].size(), 27u);
  auto answer = peer.Open(wire->writes[0]);  // under the old key
  ASSERT_EQ(answer.size(), 1u);
  // The answer carries 0, not 1; a request in return would have the two ends answering each other
  // without end.
  EXPECT_EQ(answer[0].first, std::string("\x18\x00\x00\x01\x00", 5));
  EXPECT_EQ(answer[0].second, 22);

  r = ReadInto(*conn, got);
  EXPECT_EQ(got, "inbound after");
  ASSERT_FALSE(conn->Write(base::AsBytes(std::string_view("outbound after"))).err);
  // The peer's reading key moves only now, after the answer was opened under the old one. Moved
  // earlier, it could not open the answer; not moved, it could not open the next write.
  ASSERT_FALSE(peer.in->UpdateKey());
  auto after = peer.Open(wire->writes[1]);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].first, "outbound after");
}

TEST(RecordConnTest, HandshakeMessageSplitOverRecordsWaitsAndRefusesApplicationDataBetween) {
  // The literal is split because 'a' to 'f' are hex digits and would be read as part of the \x06
  // escape. Four header bytes and six of body make ten.
  const std::string ticket("\x04\x00\x00\x06" "abcdef", 10);
  for (bool data_between : {false, true}) {
    SCOPED_TRACE(data_between);
    Peer peer;
    auto wire = std::make_shared<Wire>();
    // The cut falls two bytes into the body, so the header is complete and announces more than
    // this record holds.
    wire->input = peer.Seal(22, ticket.substr(0, 6));
    if (data_between) wire->input += peer.Seal(23, "too early");
    wire->input += peer.Seal(22, ticket.substr(6));
    wire->input += peer.Seal(23, "after");
    auto conn = Connect(wire);
    std::string got;
    netconn::IoResult r = ReadInto(*conn, got);
    EXPECT_FALSE(r.err);
    // An unfinished message is no error; the read reports zero bytes and the part is kept for the
    // next record.
    EXPECT_EQ(r.n, 0u);
    r = ReadInto(*conn, got);
    if (data_between) {
      EXPECT_EQ(r.err.message(), "application data received while processing fragmented handshake messages");
      // The error ends this variant; the reads below expect the message to be completed.
      continue;
    }
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, 0u);
    r = ReadInto(*conn, got);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(got, "after");
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::record
