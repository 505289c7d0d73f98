// The framing: every record form round-trips; damaged records fail with an error and never read
// or allocate past what they hold; the stream reader keeps records apart however the bytes arrive.
#include "cloud/auth/certsigner/client/codec.h"

#include <gtest/gtest.h>

namespace cloud::auth::certsigner::client {
namespace {

// The contents of a record made by an encoder (its length prefix checked and dropped).
std::string Contents(const std::string& record) {
  EXPECT_GE(record.size(), 4u);
  std::size_t n = 0;
  // The bytes go through uint8_t because plain char may be signed: 0xff would then widen to a
  // value with all its high bits set and spoil the sum. The highest byte comes first, so 0, 0, 1,
  // 2 gives 258.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(record[i]);
  // The prefix counts the contents without its own four bytes.
  EXPECT_EQ(n, record.size() - 4);
  return record.substr(4);
}

TEST(Codec, RecordsRoundTrip) {
  // The eight bytes of this number all differ, so a byte that one side drops or misplaces changes
  // the value; equal bytes would hide that.
  auto req = DecodeRequestHeader(Contents(EncodeRequestHeader({.method = "Tessovar.Sign", .seq = 0x0102030405060708})));
  ASSERT_TRUE(req) << req.error().message();
  EXPECT_EQ(req->method, "Tessovar.Sign");
  EXPECT_EQ(req->seq, 0x0102030405060708u);

  auto resp = DecodeResponseHeader(Contents(EncodeResponseHeader({.method = "Tessovar.Public", .seq = 7, .error = "no"})));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->method, "Tessovar.Public");
  EXPECT_EQ(resp->seq, 7u);
  EXPECT_EQ(resp->error, "no");

  EXPECT_FALSE(DecodeEmpty(Contents(EncodeEmpty())));
  // The empty element stands between two others, so a decoder that skips or merges zero-length
  // elements gives a different list.
  const std::vector<base::Bytes> chain = {{1, 2, 3}, {}, {0xff}};
  EXPECT_EQ(DecodeByteList(Contents(EncodeByteList(chain))).value(), chain);
  EXPECT_EQ(DecodeBytes(Contents(EncodeBytes(base::Bytes{9, 8}))).value(), (base::Bytes{9, 8}));

  // The two OAEP hashes differ so that swapping the fields shows, and the label starts with a zero
  // byte, which text handling that stops at NUL would lose. The salt 1 << 20 is 1048576 and needs
  // three bytes, so a narrower field would cut it.
  const Options cases[] = {
      std::monostate{},
      HashOpts{},
      HashOpts{crypto::Hash::kSha384},
      PSSOptions{.salt_length = kPSSSaltLengthEqualsHash, .hash = crypto::Hash::kSha256},
      PSSOptions{.salt_length = 1 << 20, .hash = crypto::Hash::kSha512},
      OAEPOptions{.hash = crypto::Hash::kSha256, .mgf_hash = crypto::Hash::kSha512, .label = {0, 1}},
  };
  for (const Options& opts : cases) {
    auto enc = EncodeDataArgs({.data = {4, 5, 6}, .opts = opts});
    ASSERT_TRUE(enc) << enc.error().message();
    auto dec = DecodeDataArgs(Contents(*enc));
    ASSERT_TRUE(dec) << dec.error().message();
    EXPECT_EQ(dec->data, (base::Bytes{4, 5, 6}));
    EXPECT_TRUE(dec->opts == opts) << opts.index();
  }
}

TEST(Codec, HashesWithoutARegisteredNameAreNotEncoded) {
  for (crypto::Hash h : {crypto::Hash::kSha1, crypto::Hash::kSha3_256}) {
    // OAEPOptions leaves its own hash absent, so here the failure has to come from mgf_hash. Two
    // hashes in three forms make six encodings that must be refused.
    for (const Options& opts : {Options(HashOpts{h}), Options(PSSOptions{.hash = h}), Options(OAEPOptions{.hash = std::nullopt, .mgf_hash = h, .label = {}})}) {
      auto enc = EncodeDataArgs({.data = {}, .opts = opts});
      ASSERT_FALSE(enc) << crypto::HashName(h);
      EXPECT_NE(enc.error().message().find(crypto::HashName(h)), std::string::npos) << enc.error().message();
    }
  }
}

// Builds length fields by hand, highest byte first, so that the tests can claim lengths an encoder
// would not write: U32(5) is 0, 0, 0, 5.
std::string U32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Text(std::string_view s) { return U32(static_cast<std::uint32_t>(s.size())) + std::string(s); }

// The decoders take a record's contents, so none of these inputs has the outer length prefix; the
// numbers in them belong to inner fields.
TEST(Codec, DamagedRecordsFail) {
  const std::string seq(8, '\0');
  struct Case {
    const char* name;
    // Each entry reduces its decoder's result to the error, which lets decoders with different
    // result types share one table.
    std::function<base::Error()> decode;
    std::string want;
  };
  // Each input stops just where one check has to act: "1234567" is one byte short of a sequence
  // number, and the cut element claims five bytes but has two. The count 0x40000000 times the four
  // bytes of each element's length is 2^32, which is 0 in 32-bit arithmetic, so a check that
  // multiplies in 32 bits would let it pass.
  const Case cases[] = {
      {"empty header", [] { return DecodeRequestHeader("").error(); }, "method: record too short"},
      {"method longer than the record", [] { return DecodeRequestHeader(U32(0xffffffff) + "x").error(); },
       "method: record too short"},
      {"no sequence", [] { return DecodeRequestHeader(Text("m") + "1234567").error(); }, "seq: record too short"},
      {"trailing bytes", [&] { return DecodeRequestHeader(Text("m") + seq + "!").error(); }, "1 extra bytes"},
      {"answer without error text", [&] { return DecodeResponseHeader(Text("m") + seq).error(); }, "error: record too short"},
      {"body where none belongs", [] { return DecodeEmpty("x"); }, "1 extra bytes"},
      {"byte list count beyond the record", [] { return DecodeByteList(U32(0x40000000) + Text("a")).error(); },
       "byte list count: record too short"},
      {"byte list element cut", [] { return DecodeByteList(U32(2) + Text("a") + U32(5) + "ab").error(); },
       "byte list element: record too short"},
      {"unknown hash", [] { return DecodeDataArgs(Text("d") + Text("Hash") + Text("SHA-1")).error(); },
       "Hash: unknown hash \"SHA-1\""},
      {"unregistered options type", [] { return DecodeDataArgs(Text("d") + Text("Other")).error(); },
       "unregistered options type \"Other\""},
      {"options cut", [] { return DecodeDataArgs(Text("d") + Text("PSSOptions") + "1234").error(); },
       "SaltLength: record too short"},
      {"no options", [] { return DecodeDataArgs(Text("d")).error(); }, "options type: record too short"},
  };
  for (const Case& c : cases) {
    base::Error err = c.decode();
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << c.name << ": " << err.message();
  }
}

// A stream of `data` handed out at most `chunk` bytes per read.
RecordReader::ReadFunc Stream(std::string data, std::size_t chunk) {
  // The lambda is not mutable, so it can move the position only through a pointer, and copies of
  // the function go on from the same place instead of starting again.
  auto pos = std::make_shared<std::size_t>(0);
  return [data = std::move(data), chunk, pos](char* buf, std::size_t size) -> base::Result<std::size_t> {
    // Once the data is used up this is 0, which tells the reader that the stream has ended.
    const std::size_t n = std::min({size, chunk, data.size() - *pos});
    data.copy(buf, n, *pos);
    *pos += n;
    return n;
  };
}

TEST(RecordReader, SplitsRecordsHoweverTheBytesArrive) {
  const std::string big(200000, 'b');
  const std::string stream = EncodeBytes(base::AsBytes("one")) + EncodeEmpty() + EncodeBytes(base::AsBytes(big));
  // With one byte or three per read even the four-byte length prefixes arrive in pieces; with the
  // whole size a read may bring as much as the reader has room for.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    RecordReader r(Stream(stream, chunk));
    EXPECT_EQ(DecodeBytes(r.Next().value().value()).value(), base::ToBytes("one")) << chunk;
    // An empty record is a present value with no contents, unlike the end of the stream, which is
    // nullopt below.
    EXPECT_EQ(r.Next().value().value(), "") << chunk;
    EXPECT_EQ(DecodeBytes(r.Next().value().value()).value(), base::ToBytes(big)) << chunk;
    EXPECT_EQ(r.Next().value(), std::nullopt) << chunk;
  }
}

TEST(RecordReader, EndsAndLimits) {
  // An end is clean only between records: here it comes after three of five content bytes, and in
  // the next check after two of the four prefix bytes.
  EXPECT_EQ(RecordReader(Stream(U32(5) + "abc", 100)).Next().error().message(), "unexpected EOF");
  EXPECT_EQ(RecordReader(Stream(std::string(2, '\0'), 100)).Next().error().message(), "unexpected EOF");
  // No contents follow this prefix, so getting the limit error and not an unexpected end shows
  // that the length is refused before the contents are read.
  auto over = RecordReader(Stream(U32(kMaxRecordSize + 1), 100)).Next();
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("exceeds the limit"), std::string::npos) << over.error().message();
  // At the limit the length is accepted, and only the bytes that come are kept.
  EXPECT_EQ(RecordReader(Stream(U32(kMaxRecordSize) + "xyz", 100)).Next().error().message(), "unexpected EOF");
  auto failing = RecordReader([](char*, std::size_t) -> base::Result<std::size_t> { return base::Fail(base::Error("boom")); });
  EXPECT_EQ(failing.Next().error().message(), "boom");
}

}  // namespace
}  // namespace cloud::auth::certsigner::client
