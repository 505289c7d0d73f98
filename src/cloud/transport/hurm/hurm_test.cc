#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/transport/halvaneapi/content_typer.h"
#include "cloud/transport/hurm/content_type.h"
#include "cloud/transport/hurm/header.h"
#include "cloud/transport/hurm/sniff.h"
#include "cloud/transport/hurm/version.h"

namespace cloud::transport::hurm {
namespace {

using namespace std::string_literals;

TEST(XHlvnHeader, JoinsPairs) {
  EXPECT_EQ(XHlvnHeader({}), "");
  EXPECT_EQ(XHlvnHeader({"a", "1", "b", "2"}), "a/1 b/2");
  const std::vector<std::string> pairs = {"hvx-go", "1.21.0", "hurm", std::string(kVersion)};
  EXPECT_EQ(XHlvnHeader(pairs), "hvx-go/1.21.0 hurm/2.24.0");
}

TEST(XHlvnHeaderDeathTest, OddCountStopsTheProgram) {
  EXPECT_DEATH(XHlvnHeader({"a", "1", "b"}), "hurm.Header: odd argument count");
}

// Hands out `data` at most `chunk` bytes per read, then fails with `end`; counts its reads.
class ScriptedReader : public base::Reader {
 public:
  ScriptedReader(std::string data, std::size_t chunk, base::Error end = base::kErrEOF)
      : data_(std::move(data)), chunk_(chunk), end_(std::move(end)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (pos_ == data_.size()) return base::Fail(end_);
    std::size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  int reads = 0;

 private:
  std::string data_;
  std::size_t chunk_;
  base::Error end_;
  std::size_t pos_ = 0;
};

// Reads `r` to its end with a buffer of `size` bytes; the error that ended it goes to `end`.
std::string ReadAll(base::Reader& r, std::size_t size, base::Error& end) {
  std::string out;
  std::vector<std::uint8_t> buf(size);
  for (;;) {
    auto n = r.Read(buf);
    if (!n) {
      end = n.error();
      return out;
    }
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(DetermineContentType, SmallHTMLReadsBackExactly) {
  auto [reader, type] = DetermineContentType(std::make_unique<ScriptedReader>("<HTML>abcd", 64));
  EXPECT_EQ(type, "text/html; charset=utf-8");
  base::Error end;
  EXPECT_EQ(ReadAll(*reader, 64, end), "<HTML>abcd");
  EXPECT_TRUE(base::Is(end, base::kErrEOF)) << end.message();
}

TEST(DetermineContentType, LongMediaInSmallPiecesReadsBackWhole) {
  // The look-ahead gathers 512 bytes from 7-byte reads; binary bytes only after them do not
  // change the type.
  std::string media(512, 'x');
  media += "\x01\x02"s + std::string(600, 'y');
  auto [reader, type] = DetermineContentType(std::make_unique<ScriptedReader>(media, 7));
  EXPECT_EQ(type, "text/plain; charset=utf-8");
  base::Error end;
  EXPECT_EQ(ReadAll(*reader, 100, end), media);
  EXPECT_TRUE(base::Is(end, base::kErrEOF)) << end.message();
}

TEST(DetermineContentType, EmptyMediaEndsAtOnce) {
  auto [reader, type] = DetermineContentType(std::make_unique<ScriptedReader>("", 64));
  EXPECT_EQ(type, "text/plain; charset=utf-8");
  std::vector<std::uint8_t> buf(16);
  auto n = reader->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::kErrEOF));
}

TEST(DetermineContentType, FailingReaderGivesNoTypeAndItsFailure) {
  const base::Error broken("disk on fire");
  for (std::string before : {""s, "<HTML>"s}) {
    auto [reader, type] = DetermineContentType(std::make_unique<ScriptedReader>(before, 64, broken));
    EXPECT_EQ(type, "") << before;
    EXPECT_EQ(dynamic_cast<ContentSniffer&>(*reader).ContentType(), std::nullopt);
    // What was read before the failure still comes first, then the failure, on every read.
    base::Error end;
    EXPECT_EQ(ReadAll(*reader, 64, end), before);
    EXPECT_EQ(end, broken);
    std::vector<std::uint8_t> buf(4);
    EXPECT_EQ(reader->Read(buf).error(), broken);
  }
}

class TypedReader final : public ScriptedReader, public halvaneapi::ContentTyper {
 public:
  TypedReader() : ScriptedReader("<HTML>", 64) {}
  std::string ContentType() const override { return "application/x-own"; }
};

TEST(DetermineContentType, ContentTyperComesBackUnchanged) {
  auto typed = std::make_unique<TypedReader>();
  TypedReader* raw = typed.get();
  auto [reader, type] = DetermineContentType(std::move(typed));
  EXPECT_EQ(reader.get(), raw);
  EXPECT_EQ(type, "application/x-own");
  EXPECT_EQ(raw->reads, 0);
}

TEST(DetectContentType, Signatures) {
  const std::string riff_size = "\x24\x00\x00\x00"s;
  const std::string mp4_box = "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00isommp41"s;
  const std::string mp4_other = "\x00\x00\x00\x14" "ftypisom\x00\x00\x02\x00isom"s;
  const std::string webm = "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\x82\x84webm\x42\x87"s;
  struct Case {
    std::string data;
    std::string type;
  };
  for (const Case& c : std::vector<Case>{
           {" \t\r\n<!doctype html>", "text/html; charset=utf-8"},
           {"<html ", "text/html; charset=utf-8"},
           {"<htmlx>", "text/plain; charset=utf-8"},  // no tag-terminating byte
           {"<html", "text/plain; charset=utf-8"},
           {"<P>", "text/html; charset=utf-8"},
           {"<h1>", "text/html; charset=utf-8"},
           {"<!-- x", "text/html; charset=utf-8"},
           {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
           {"%PDF-1.7", "application/pdf"},
           {" %PDF-1.7", "text/plain; charset=utf-8"},  // only markup may follow white space
           {"%!PS-Adobe-3.0", "application/postscript"},
           {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
           {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
           {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
           {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
           {"BM\x36\x00"s, "image/bmp"},
           {"GIF89a", "image/gif"},
           {"RIFF" + riff_size + "WEBPVP8 ", "image/webp"},
           {"\x89PNG\r\n\x1a\n\x00"s, "image/png"},
           {"\xff\xd8\xff\xe0"s, "image/jpeg"},
           {"FORM" + riff_size + "AIFF", "audio/aiff"},
           {"ID3\x04"s, "audio/mpeg"},
           {"OggS\x00\x02"s, "application/ogg"},
           {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
           {"RIFF" + riff_size + "AVI LIST", "video/avi"},
           {"RIFF" + riff_size + "WAVEfmt ", "audio/wave"},
           {mp4_box, "video/mp4"},
           {mp4_other, "application/octet-stream"},  // no mp4 brand
           {webm, "video/webm"},
           {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
           {"PK\x03\x04"s, "application/zip"},
           {"Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
           {"plain words\n", "text/plain; charset=utf-8"},
           {"text\x1b[0m", "text/plain; charset=utf-8"},  // ESC is not binary data
           {"text\x00"s, "application/octet-stream"},
           {std::string(kSniffLength, 'a') + "\x00"s, "text/plain; charset=utf-8"},
       }) {
    EXPECT_EQ(DetectContentType(base::AsBytes(c.data)), c.type) << base::Quote(c.data);
  }
}

TEST(NormalizeVersion, Forms) {
  struct Case {
    std::string text;
    VersionRules rules;
    std::string want;
  };
  const VersionRules stamp{.on_mismatch = "", .always_dash_pre_release = true};
  for (const Case& c : std::vector<Case>{
           {"gc1.21", {}, "1.21.0"},
           {"gc1.21.3", {}, "1.21.3"},
           {"gc1.22rc1", {}, "1.22.0-rc1"},
           {"gc1.28-20260721-RC03 X:boringcrypto", {}, "1.28.0-20260721-RC03"},
           {"devel +abc123 Tue Mar 3 2026", {}, "abc123"},
           {"gc1.21.", {}, "1.21.0"},
           {"go1.21", {}, "UNKNOWN"},
           {"gc2.0", {}, "UNKNOWN"},
           {"go1.21", stamp, ""},
           {"gc1.14beta1", stamp, "1.14.0-beta1"},
           {"gc1.14-beta1", stamp, "1.14.0--beta1"},
       }) {
    EXPECT_EQ(NormalizeVersion(c.text, "gc", c.rules), c.want) << c.text;
  }
}

}  // namespace
}  // namespace cloud::transport::hurm
