/*
 * Checks what the writers put on the sink, byte for byte for the packed and single chunk layouts,
 * and by write sizes for large records. The expected chunks are assembled here with separate code,
 * so a change of format in the writer does not change the expectation along with it. One test runs
 * the hash backwards to build a body with a chosen checksum, and the last one tries both sides of
 * the record size limit.
 */
#include "rpc/observability/records/recordiointernal/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testutil/zero_mapping.h"
#include "rpc/observability/records/recordio/sink.h"
#include "rpc/observability/records/recordiointernal/compressed_writer.h"
#include "rpc/observability/records/recordiointernal/header.h"
#include "rpc/observability/records/recordiointernal/limits.h"
#include "rpc/observability/records/recordio/testing/zlib_compressor.h"
#include "rpc/observability/util/hash/hash.h"

namespace rpc::observability::records::recordiointernal {
namespace {

namespace hash = util::hash;

void AppendLe32ForChunkTest(base::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A whole chunk as the format lays it out: header words, then the body.
base::Bytes ExpectedChunk(ChunkType type, const base::Bytes& body) {
  base::Bytes out;
  const std::uint32_t word0 = static_cast<std::uint32_t>(body.size() << 2) | static_cast<std::uint32_t>(type);
  AppendLe32ForChunkTest(out, word0);
  AppendLe32ForChunkTest(out, hash::HashUInt32To32(word0));
  // The seed is spelled out instead of using kChecksumSeed, so a changed constant fails the layout
  // test.
  AppendLe32ForChunkTest(out, hash::HashTo32(hash::Hash32BytesWithSeed(body, 314159265)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The bytes count up from `first` and wrap at 256, so a lost or shifted byte shows in a
// comparison.
base::Bytes ChunkTestRecord(std::size_t n, std::uint8_t first) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

base::Bytes ChunkTestConcat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Keeps nothing; remembers the size of every write.
class WriteSizeSink final : public recordio::Sink {
 public:
  // Every write is reported as taken whole, so tests with this sink never reach the writers'
  // short-write paths.
  recordio::WriteResult Write(base::ByteView bytes) override {
    sizes.push_back(bytes.size());
    return {bytes.size(), {}};
  }
  std::vector<std::size_t> sizes;
};

// `want` is the entire sink content, which may be several chunks, while word0 pins the first
// header word as a plain number, apart from ExpectedChunk.
struct ChunkLayoutCase {
  const char* name;
  std::vector<base::Bytes> records;
  base::Bytes want;
  std::uint32_t word0;  // of the first chunk
};

TEST(RecordWriterChunks, LayoutByteForByte) {
  const base::Bytes r10a = ChunkTestRecord(10, 0x10), r10b = ChunkTestRecord(10, 0x20), r10c = ChunkTestRecord(10, 0x30);
  const base::Bytes r5 = ChunkTestRecord(5, 1), r7 = ChunkTestRecord(7, 0x80);
  const base::Bytes r255 = ChunkTestRecord(255, 0), r256 = ChunkTestRecord(256, 3);
  // 99 records of 10 bytes fill a chunk to 12 + 990 = 1002 bytes; one more would pass the limit of
  // 1011 and has to open a second chunk.
  std::vector<base::Bytes> ninety_nine_tens(99, ChunkTestRecord(10, 0x41));
  base::Bytes ninety_nine_body;
  for (const auto& r : ninety_nine_tens) ninety_nine_body.insert(ninety_nine_body.end(), r.begin(), r.end());
  std::vector<base::Bytes> hundred_tens = ninety_nine_tens;
  hundred_tens.push_back(r10a);

  // The word0 figures are body length times 4 plus the type. Three 10-byte records and one size
  // byte make 31, so 31 * 4 + 1 = 125.
  const ChunkLayoutCase cases[] = {
      {"three 10-byte records share one size byte", {r10a, r10b, r10c},
       ExpectedChunk(ChunkType::kPackedCommonSize, ChunkTestConcat({r10a, r10b, r10c, {0x0A}})), 125},
      {"5 and 7 bytes carry a size table", {r5, r7},
       ExpectedChunk(ChunkType::kPackedSizeTable, ChunkTestConcat({r5, r7, {0x05, 0x07}})), 14 << 2 | 2},
      {"three empty records", {{}, {}, {}}, ExpectedChunk(ChunkType::kPackedSizeTable, {0, 0, 0}), 3 << 2 | 2},
      {"255 bytes are packed", {r255}, ExpectedChunk(ChunkType::kPackedCommonSize, ChunkTestConcat({r255, {0xFF}})),
       256 << 2 | 1},
      {"256 bytes after pending records", {r5, r256},
       ChunkTestConcat({ExpectedChunk(ChunkType::kPackedCommonSize, ChunkTestConcat({r5, {5}})),
               ExpectedChunk(ChunkType::kSingle, r256)}),
       6 << 2 | 1},
      {"990 packed bytes, then 10 more start the next chunk", hundred_tens,
       ChunkTestConcat({ExpectedChunk(ChunkType::kPackedCommonSize, ChunkTestConcat({ninety_nine_body, {10}})),
               ExpectedChunk(ChunkType::kPackedCommonSize, ChunkTestConcat({r10a, {10}}))}),
       991 << 2 | 1},
  };
  for (const auto& c : cases) {
    recordio::MemorySink sink;
    Writer w(sink);
    for (const auto& r : c.records) {
      const recordio::WriteResult res = w.WriteRecord(r);
      ASSERT_TRUE(res.err.ok()) << c.name << ": " << res.err.message();
      EXPECT_EQ(res.n, r.size()) << c.name;
    }
    ASSERT_TRUE(w.Flush().ok()) << c.name;
    EXPECT_EQ(sink.Contents(), c.want) << c.name;
    // After a full flush nothing is pending, so the estimate must equal the exact size of the
    // output.
    EXPECT_EQ(w.ApproximateSize(), static_cast<std::int64_t>(c.want.size())) << c.name;
    ASSERT_GE(sink.Contents().size(), 4u) << c.name;
    std::uint32_t word0 = 0;
    std::memcpy(&word0, sink.Contents().data(), 4);
    EXPECT_EQ(word0, c.word0) << c.name;
  }
}

TEST(RecordWriterChunks, TwoMiBRecordGoesOutInTwoWritesAndStaysNowhere) {
  WriteSizeSink sink;
  Writer w(sink);
  const base::Bytes record = ChunkTestRecord(2097152, 9);
  const recordio::WriteResult res = w.WriteRecord(record);
  ASSERT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, record.size());
  // The buffer first fills up with the 12-byte header and 524276 record bytes. The other 2097152 -
  // 524276 = 1572876 bytes are more than a whole buffer and go to the sink directly.
  EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{524288, 1572876}));
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(sink.sizes.size(), 2u);  // nothing was left buffered
  EXPECT_EQ(w.ApproximateSize(), 2097152 + 12);
}

TEST(RecordWriterChunks, ApproximateSizeCountsPendingPackedRecords) {
  WriteSizeSink sink;
  Writer w(sink);
  EXPECT_EQ(w.ApproximateSize(), 0);
  ASSERT_TRUE(w.WriteRecord(ChunkTestRecord(10, 0)).err.ok());
  // 12 header bytes, 10 of record and 1 size byte, all counted although the sink has seen nothing
  // yet.
  EXPECT_EQ(w.ApproximateSize(), 23);
  EXPECT_TRUE(sink.sizes.empty());
}

// Undoes mix32 step by step (each step changes one word from the other two, which it leaves).
void UnmixForChecksumTest(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  // The steps run last to first. Each one removes the xor and then adds back the two words that
  // mixing subtracted; unsigned arithmetic wraps, so this is exact.
  c = (c ^ (b >> 15)) + a + b;
  b = (b ^ (a << 10)) + c + a;
  a = (a ^ (c >> 3)) + b + c;
  c = (c ^ (b >> 5)) + a + b;
  b = (b ^ (a << 16)) + c + a;
  a = (a ^ (c >> 12)) + b + c;
  c = (c ^ (b >> 13)) + a + b;
  b = (b ^ (a << 8)) + c + a;
  a = (a ^ (c >> 13)) + b + c;
}

// Four bytes whose sign-extended little-endian word is w.
void PutSignExtendedWordForChecksumTest(std::uint8_t* out, std::uint32_t w) {
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<std::uint8_t>(w);
    out[k] = byte;
    // A byte of 0x80 or more counts as negative, so taking it away carries one into the next byte.
    // For w = 0x80 the first byte is 0x80, read as -128; w becomes 0x100 >> 8 = 1, and the bytes
    // are 80 01 00 00, or -128 + 256.
    w = (w - static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)))) >> 8;
  }
}

// A body of 264 bytes (22 blocks) whose 32-bit hash with the chunk seed is 0xFFFFFFFF: blocks
// 2..22 are fixed, and block 1 comes from running the hash backwards from the wanted end state.
base::Bytes BodyHashingToAllOnes() {
  base::Bytes body = ChunkTestRecord(264, 0x33);
  // c is the hash result and must be all ones; a and b are free, and any other values would give
  // another valid body.
  std::uint32_t a = 0x01234567, b = 0x89ABCDEF, c = 0xFFFFFFFF;
  UnmixForChecksumTest(a, b, c);
  // The hash adds the body length to c before its final mix, so going backwards it comes off after
  // the first unmix.
  c -= 264;
  // Stops at block 1 because index 0 is the block being solved for; the unsigned counter never has
  // to go below zero.
  for (std::size_t block = 21; block >= 1; --block) {
    UnmixForChecksumTest(a, b, c);
    std::uint32_t words[3];
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&words[i], &body[12 * block + 4 * i], 4);
      // Each of the lower three bytes with its top bit set borrows one from the byte above:
      // 0x00000080 becomes 0xFFFFFF80, which is -128.
      words[i] -= (words[i] << 1) & 0x01010100u;  // as sign-extended words
    }
    a -= words[0];
    b -= words[1];
    c -= words[2];
  }
  UnmixForChecksumTest(a, b, c);
  // What remains is the starting state plus the first block's words, so subtracting the starting
  // values leaves the words to store.
  PutSignExtendedWordForChecksumTest(&body[0], a - hash::kGoldenRatio32);
  PutSignExtendedWordForChecksumTest(&body[4], b - hash::kGoldenRatio32);
  PutSignExtendedWordForChecksumTest(&body[8], c - 314159265u);
  return body;
}

TEST(RecordWriterChunks, AllOnesChecksumIsWrittenAsFFFFFFFE) {
  const base::Bytes body = BodyHashingToAllOnes();
  ASSERT_EQ(hash::Hash32BytesWithSeed(body, 314159265), 0xFFFFFFFFu);
  recordio::MemorySink sink;
  Writer w(sink);
  // At 264 bytes the record is too long to pack, so the chunk body is exactly these bytes. In a
  // packed chunk the added size byte would change the hash.
  ASSERT_TRUE(w.WriteRecord(body).err.ok());
  ASSERT_TRUE(w.Flush().ok());
  const base::Bytes& out = sink.Contents();
  ASSERT_EQ(out.size(), 12 + body.size());
  // Bytes 8 to 11 are the header's third word, the checksum, low byte first.
  EXPECT_EQ((base::Bytes(out.begin() + 8, out.begin() + 12)), (base::Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(RecordWriterLimits, LargestRecordIsAcceptedAndOneMoreByteIsNot) {
  EXPECT_EQ(ErrRecordTooLarge().message(), "recordio: record too large (max record size is 1073741823)");
  const base::testutil::ZeroMapping mapping(MaxRecordSize + 1);
  ASSERT_TRUE(mapping.ok());

  WriteSizeSink plain_sink;
  Writer plain(plain_sink);
  WriteSizeSink compressed_sink;
  CompressedWriter compressed(compressed_sink, 0, std::make_shared<recordio::testing::ZlibCompressor>());
  // Both writers must refuse the record before anything is buffered: the flush that follows finds
  // nothing to send, and not even a header reaches the sink.
  for (recordio::Writer* w : {static_cast<recordio::Writer*>(&plain), static_cast<recordio::Writer*>(&compressed)}) {
    const recordio::WriteResult res = w->WriteRecord(mapping.View());
    EXPECT_EQ(res.n, 0u);
    EXPECT_TRUE(res.err == ErrRecordTooLarge()) << res.err.message();
    ASSERT_TRUE(w->Flush().ok());
    EXPECT_EQ(w->ApproximateSize(), 0);
  }
  EXPECT_TRUE(plain_sink.sizes.empty());
  EXPECT_TRUE(compressed_sink.sizes.empty());

  // The largest length still fits the header: 1073741823 * 4 = 4294967292 is within 32 bits.
  const recordio::WriteResult res = plain.WriteRecord(mapping.View().first(MaxRecordSize));
  ASSERT_TRUE(res.err.ok()) << res.err.message();
  EXPECT_EQ(res.n, MaxRecordSize);
  ASSERT_TRUE(plain.Flush().ok());
  EXPECT_EQ(plain.ApproximateSize(), static_cast<std::int64_t>(MaxRecordSize + 12));
}

}  // namespace
}  // namespace rpc::observability::records::recordiointernal
