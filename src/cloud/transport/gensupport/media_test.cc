/*
 * Tests the reading of media in chunks, the choice between multipart and resumable uploads, and
 * the content type that results. In-memory sources stand in for real media: a scripted reader that
 * ends with a chosen error, and random-access sources with and without a stated type. Most checks
 * read a returned reader to its end and compare the bytes, then look at offsets, stored errors or
 * the upload type.
 */
#include "cloud/transport/gensupport/media.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/gensupport/multipart.h"
#include "cloud/transport/gensupport/params.h"
#include "cloud/transport/gensupport/resumable.h"
#include "cloud/transport/gensupport/send.h"
#include "cloud/transport/gensupport/upload_fixtures.h"
#include "cloud/transport/halvaneapi/content_typer.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;
using testing::Media;
using testing::ScriptedReader;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB16 = 16 * 1024 * 1024;
constexpr std::int64_t kMin = halvaneapi::kMinUploadChunkSize;


// An error other than the end of the data fails the running test but does not stop it: the bytes
// read so far are still returned for comparison.
std::string ReadAllOf(base::Reader& r) {
  std::string out;
  std::uint8_t buf[1000];
  for (;;) {
    base::Result<std::size_t> n = r.Read(buf);
    if (!n) {
      EXPECT_TRUE(base::Is(n.error(), base::kErrEOF)) << n.error().message();
      return out;
    }
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}


// Follows the ReaderAt contract: a read crossing the end is short, and only one starting at or
// past it gives kErrEOF. From 4 bytes, 9 asked for at offset 0 give 4.
class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string data) : data_(std::move(data)) {}
  base::Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::int64_t off) const override {
    if (off >= static_cast<std::int64_t>(data_.size())) return base::Fail(base::Error(base::kErrEOF));
    const std::size_t n = std::min(buf.size(), data_.size() - static_cast<std::size_t>(off));
    std::memcpy(buf.data(), data_.data() + off, n);
    return n;
  }

 private:
  std::string data_;
};

class TypedReaderAt final : public StringReaderAt, public halvaneapi::ContentTyper {
 public:
  using StringReaderAt::StringReaderAt;
  // Fixed whatever the data is, so a test can tell a type taken from the source from one detected
  // in the bytes.
  std::string ContentType() const override { return "image/x-test"; }
};

TEST(MediaBufferTest, ChunksOfTheChunkSizeThenTheEndAtTheFinalOffset) {
  struct Case {
    std::string media;
    std::vector<std::string> chunks;  // every chunk up to and including the first empty one
  };
  // The second case is the boundary one: 8 bytes fill two chunks exactly, so the end only shows up
  // in a third, empty chunk.
  const Case cases[] = {
      {"abcdefghij", {"abcd", "efgh", "ij", ""}},
      {"abcdefgh", {"abcd", "efgh", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    MediaBuffer mb(std::make_unique<ScriptedReader>(c.media, base::kErrEOF, 3), 4);
    std::int64_t off = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      MediaChunk chunk = mb.Chunk();
      EXPECT_EQ(ReadAllOf(*chunk.reader), c.chunks[i]);
      EXPECT_EQ(chunk.off, off);
      EXPECT_EQ(chunk.size, static_cast<std::int64_t>(c.chunks[i].size()));
      // The end is met while loading the chunk that holds the media's last byte (or none).
      const bool at_end = off + 4 > static_cast<std::int64_t>(c.media.size());
      // For 10 bytes, offsets 0 and 4 give 4 and 8, not above 10, while offset 8 gives 12 and
      // meets the end. For 8 bytes, offset 4 gives just 8, so that full chunk carries no error.
      EXPECT_EQ(base::Is(chunk.err, base::kErrEOF), at_end) << i;
      // Asked again before Next, the same bytes come back.
      EXPECT_EQ(ReadAllOf(*mb.Chunk().reader), c.chunks[i]);
      off += chunk.size;
      mb.Next();
    }
    // The Next after the empty chunk added 0, so the offset rests at the media's length however
    // often it is called.
    MediaChunk after = mb.Chunk();
    EXPECT_EQ(after.off, static_cast<std::int64_t>(c.media.size()));
    EXPECT_EQ(after.size, 0);
    EXPECT_TRUE(base::Is(after.err, base::kErrEOF));
  }
}

TEST(MediaBufferTest, AReadErrorStaysWithTheBytesReadBeforeIt) {
  // The chunk size of 16 exceeds the 6 bytes available, so the error strikes in the middle of the
  // first load.
  MediaBuffer mb(std::make_unique<ScriptedReader>("abcdef", base::Error("disk gone"), 3), 16);
  // The second pass shows that asking again neither loses the bytes nor clears the error.
  for (int i = 0; i < 2; ++i) {
    MediaChunk chunk = mb.Chunk();
    EXPECT_EQ(ReadAllOf(*chunk.reader), "abcdef");
    EXPECT_EQ(chunk.err.message(), "disk gone");
  }
  // Drops the 6 bytes but not the error, which therefore comes back with an empty chunk at offset
  // 6.
  mb.Next();
  MediaChunk after = mb.Chunk();
  EXPECT_EQ(after.off, 6);
  EXPECT_EQ(after.size, 0);
  EXPECT_EQ(after.err.message(), "disk gone");
}

TEST(MediaInfoTest, SizeAndChunkSizeDecideTheUploadType) {
  struct Case {
    std::int64_t size;
    std::vector<halvaneapi::MediaOptionPtr> opts;
    std::string want;
  };
  // One byte below the chunk size, the end is met in the first load and one request is enough; at
  // exactly the chunk size the chunk fills first, which makes the upload resumable. A chunk size
  // of 0 turns chunking off, so even 32 MiB goes as multipart.
  const Case cases[] = {
      {kMiB16 - 1, {}, "multipart"},
      {kMiB16, {}, "resumable"},
      {kMin, {halvaneapi::ChunkSize(1)}, "resumable"},  // rounded up to 256 KiB
      {kMin - 1, {halvaneapi::ChunkSize(1)}, "multipart"},
      {kMiB16 * 2, {halvaneapi::ChunkSize(0)}, "multipart"},
  };
  for (const Case& c : cases) {
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(Media(c.size)), c.opts);
    EXPECT_EQ(mi->UploadType(), c.want) << c.size;
  }
  // Random-access media is resumable whatever its size, here a single byte.
  EXPECT_EQ(NewInfoFromResumableMedia(std::make_shared<StringReaderAt>("x"), 1, "")->UploadType(), "resumable");
}

TEST(MediaInfoTest, ContentTypeFromTheOptionTheDataOrNone) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  struct Case {
    std::vector<halvaneapi::MediaOptionPtr> opts;
    std::string want;
  };
  // The same PNG bytes serve all three cases: an explicit empty type has to suppress detection,
  // not fall back to it.
  const Case cases[] = {
      {{}, "image/png"},
      {{halvaneapi::ContentType("text/x-given")}, "text/x-given"},
      {{halvaneapi::ContentType("")}, ""},
  };
  for (const Case& c : cases) {
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(png), c.opts);
    EXPECT_EQ(mi->MediaType(), c.want);
    http::Header h;
    // The media is far smaller than a chunk, so it travels inside the multipart document; that is
    // why the bytes are searched for in the body and not compared with the whole of it.
    auto req = UploadRequest(mi.get(), h, std::make_unique<BytesReader>("{}")).value();
    // The sniffed media still reads from its first byte.
    EXPECT_NE(http::ReadAll(*req.body).value().find(png), std::string::npos);
  }
}

TEST(MediaInfoTest, ReaderAtToReaderReadsTheSizeAndKeepsTheSourceType) {
  // The size of 7 cuts off the last three of the source's 10 bytes.
  auto typed = ReaderAtToReader(std::make_shared<TypedReaderAt>("0123456789"), 7);
  EXPECT_EQ(ReadAllOf(*typed), "0123456");
  const auto* typer = dynamic_cast<const halvaneapi::ContentTyper*>(typed.get());
  ASSERT_NE(typer, nullptr);
  EXPECT_EQ(typer->ContentType(), "image/x-test");

  auto plain = ReaderAtToReader(std::make_shared<StringReaderAt>("0123"), 9);  // the data ends first
  EXPECT_EQ(ReadAllOf(*plain), "0123");
  EXPECT_EQ(dynamic_cast<const halvaneapi::ContentTyper*>(plain.get()), nullptr);

  // The source's own type has to survive the wrapping in a reader and win over detection from "x";
  // in the next check a type given by the caller wins over both.
  EXPECT_EQ(NewInfoFromResumableMedia(std::make_shared<TypedReaderAt>("x"), 1, "")->MediaType(), "image/x-test");
  EXPECT_EQ(NewInfoFromResumableMedia(std::make_shared<TypedReaderAt>("x"), 1, "a/b")->MediaType(), "a/b");
}

}  // namespace
}  // namespace cloud::transport::gensupport
