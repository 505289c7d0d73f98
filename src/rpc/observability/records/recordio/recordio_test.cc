#include "rpc/observability/records/recordio/recordio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os/file.h"
#include "base/testutil/child.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"
#include "rpc/observability/records/recordio/testing/zlib_compressor.h"
#include "rpc/observability/records/recordio/whole_chunks.h"

namespace rpc::observability::records::recordio {
namespace {

using testing::ZlibCompressor;

// Records of `n` bytes that differ from each other, and that zlib shrinks (a period of 251
// bytes, changing every 4 KiB), so that reading back stays quick.
base::Bytes RecordForReaderTest(std::size_t n, std::uint32_t salt) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i % 251) ^ salt ^ (i >> 12));
  return out;
}

// Passes writes to a file, except that write number `fault_at` (from 1) takes nothing, or half
// its bytes, and fails.
class FaultyFileSink final : public Sink {
 public:
  enum class Fault { kNone, kRefuse, kTakeHalf };
  FaultyFileSink(const base::os::File& file, Fault fault, int fault_at) : file_(file), fault_(fault), fault_at_(fault_at) {}

  WriteResult Write(base::ByteView bytes) override {
    ++writes_;
    if (fault_ == Fault::kNone || writes_ != fault_at_) return file_.Write(bytes);
    WriteResult taken;
    if (fault_ == Fault::kTakeHalf) taken = file_.Write(bytes.first(bytes.size() / 2));
    return {taken.n, base::Error("disk on fire")};
  }
  int writes() const { return writes_; }

 private:
  FileSink file_;
  Fault fault_;
  int fault_at_;
  int writes_ = 0;
};

struct ReaderRun {
  int exit_code;
  std::string out;
};

// Writes `want` as the reader's expected records and runs the reader over `file`.
ReaderRun ReadBackWithPython(const base::testutil::TempDir& dir, const std::string& file,
                             const std::vector<base::Bytes>& want, bool compressed, bool torn_tail_ok) {
  const std::string expect = dir.Path("expected");
  {
    std::ofstream out(expect, std::ios::binary | std::ios::trunc);
    for (const auto& r : want) {
      std::uint64_t n = r.size();
      char len[8];
      for (int i = 0; i < 8; ++i) len[i] = static_cast<char>(n >> (8 * i));
      out.write(len, 8);
      out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
    }
  }
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      std::string(HALVANE_SOURCE_DIR) + "/src/rpc/observability/records/recordio/testdata/read_records.py",
      file, "--expect", expect};
  if (compressed) {
    argv.push_back("--zlib-tag");
    argv.push_back(std::to_string(ZlibCompressor::kTag));
  }
  if (torn_tail_ok) argv.push_back("--torn-tail-ok");
  const base::testutil::ChildRun run = base::testutil::RunChild(argv);
  return {run.exit_code, run.out + run.err};
}

// A new empty file at `path`, in place of any file there; not open on failure.
base::os::File OpenRecordFile(const std::string& path, base::os::OpenOptions::Access access) {
  std::filesystem::remove(path);
  base::os::OpenOptions options;
  options.access = access;
  options.create_new = true;
  options.mode = 0600;
  auto file = base::os::File::Open(path, options);
  EXPECT_TRUE(file) << path << ": " << file.error().message();
  return file ? std::move(*file) : base::os::File();
}

// The file at `path`, open for reading and writing.
base::os::File OpenForCut(const std::string& path) {
  base::os::OpenOptions options;
  options.access = base::os::OpenOptions::Access::kReadWrite;
  auto file = base::os::File::Open(path, options);
  EXPECT_TRUE(file) << path << ": " << file.error().message();
  return file ? std::move(*file) : base::os::File();
}

std::unique_ptr<Writer> WriterOfKind(Sink& sink, int min_size) {
  if (min_size < 0) return NewWriter(sink);
  return NewWriter(sink, {WithCompressor(std::make_shared<ZlibCompressor>()), WithMinSize(min_size)});
}

struct RecordSetCase {
  const char* name;
  std::vector<std::size_t> sizes;
};

// Record sets of every shape, each through the plain writer and the zlib writer (a chunk per
// record, and chunks of at least 64 KiB of records), read back by the independent reader.
TEST(RecordFiles, ReadBackByIndependentReader) {
  std::vector<std::size_t> equal_short(1500, 20);
  std::vector<std::size_t> empties(2000, 0);
  const RecordSetCase cases[] = {
      {"mixed sizes", {10, 300, 0, 255, 256, 5, 7, 100000, 1, 999, 600000, 12, 1011, 3}},
      {"runs of equal short records", equal_short},
      {"empty records", empties},
      {"a 2 MiB record among short ones", {3, 2097152, 3}},
  };
  const int kinds[] = {-1, 0, 65536};  // plain; zlib with these minimum sizes
  base::testutil::TempDir dir("recordio_test");
  for (const auto& c : cases) {
    for (int kind : kinds) {
      const std::string label = base::Sprintf("%s, kind %d", c.name, kind);
      std::vector<base::Bytes> records;
      for (std::size_t i = 0; i < c.sizes.size(); ++i) records.push_back(RecordForReaderTest(c.sizes[i], static_cast<std::uint32_t>(i)));
      const std::string path = dir.Path("records");
      base::os::File file = OpenRecordFile(path, base::os::OpenOptions::Access::kWrite);
      ASSERT_TRUE(file.is_open());
      FileSink sink(file);
      auto w = WriterOfKind(sink, kind);
      for (const auto& r : records) {
        const WriteResult res = w->WriteRecord(r);
        ASSERT_TRUE(res.err.ok()) << label << ": " << res.err.message();
      }
      ASSERT_TRUE(w->Flush().ok()) << label;
      file = base::os::File();
      const ReaderRun read = ReadBackWithPython(dir, path, records, kind >= 0, false);
      EXPECT_EQ(read.exit_code, 0) << label << "\n" << read.out;
      EXPECT_NE(read.out.find(base::Sprintf("records %d\n", records.size())), std::string::npos) << label;
      if (kind == 0) {
        // A chunk of its own for every record.
        std::size_t chunks = 0;
        for (std::size_t at = read.out.find("chunk 3 "); at != std::string::npos; at = read.out.find("chunk 3 ", at + 1)) ++chunks;
        EXPECT_EQ(chunks, records.size()) << label;
      }
      if (kind == 65536 && c.sizes[0] == 0) {
        // All 2000 in one chunk, whose few compressed bytes are padded up to the record count.
        EXPECT_NE(read.out.find("chunk 3 2000 2000\n"), std::string::npos) << label << "\n" << read.out;
      }
    }
  }
}

// Every write of a script through a sink whose n-th write fails or takes half: whatever
// WriteRecord accepted reads back, in order, after a final flush; the file never holds a
// damaged or repeated chunk. Only a record the sink took part of before failing leaves a torn
// last chunk, and then the writer refuses everything after it; CutToWholeChunks cuts the file
// back to where its whole chunks end, and the file then holds every record accepted and nothing
// torn. A file of whole chunks it leaves as it is. Before the final flush, the records the writer
// says it holds are exactly the accepted ones the file lacks.
TEST(RecordFiles, SinkFailuresLoseNothingAccepted) {
  const std::vector<std::size_t> script = {10, 10, 10, 200, 0, 300000, 40, 5, 7, 1100000, 9, 60000, 255};
  const int kinds[] = {-1, 0, 100000};
  base::testutil::TempDir dir("recordio_test");
  for (int kind : kinds) {
    for (auto fault : {FaultyFileSink::Fault::kRefuse, FaultyFileSink::Fault::kTakeHalf}) {
      for (int fault_at = 1; fault_at <= 8; ++fault_at) {
        const std::string label = base::Sprintf("kind %d, fault %d at write %d", kind, static_cast<int>(fault), fault_at);
        const std::string path = dir.Path("records");
        base::os::File file = OpenRecordFile(path, base::os::OpenOptions::Access::kWrite);
        ASSERT_TRUE(file.is_open());
        FaultyFileSink faulty(file, fault, fault_at);
        auto w = WriterOfKind(faulty, kind);
        std::vector<base::Bytes> accepted;
        for (std::size_t i = 0; i < script.size(); ++i) {
          base::Bytes r = RecordForReaderTest(script[i], static_cast<std::uint32_t>(i));
          const WriteResult res = w->WriteRecord(r);
          if (res.err) {
            EXPECT_EQ(res.n, 0u) << label;
          } else {
            EXPECT_EQ(res.n, r.size()) << label;
            accepted.push_back(std::move(r));
          }
          if (i == 6) (void)w->Flush();  // may fail; the final flush makes up for it
        }
        if (kind < 0 && fault == FaultyFileSink::Fault::kTakeHalf && faulty.writes() >= fault_at) {
          // The records the plain writer holds, in its buffer and its open packed chunk, are
          // those the file lacks: it has the others, in order, and then perhaps part of a chunk.
          const std::int64_t held = w->HeldRecords();
          ASSERT_LE(held, static_cast<std::int64_t>(accepted.size())) << label;
          const std::vector<base::Bytes> in_file(accepted.begin(), accepted.end() - held);
          const ReaderRun read_held = ReadBackWithPython(dir, path, in_file, kind >= 0, true);
          EXPECT_EQ(read_held.exit_code, 0) << label << ", " << held << " held\n" << read_held.out;
        }
        base::Error flushed = w->Flush();
        if (flushed) flushed = w->Flush();  // the sink works again
        file = base::os::File();
        if (faulty.writes() < fault_at) continue;  // this script never reached that write
        const auto written = static_cast<std::int64_t>(std::filesystem::file_size(path));
        const bool failed_for_good = !flushed.ok();
        EXPECT_TRUE(w->FinalError() == flushed) << label;
        if (!failed_for_good) {
          EXPECT_EQ(w->HeldRecords(), 0) << label;
        }
        const ReaderRun read = ReadBackWithPython(dir, path, accepted, kind >= 0, failed_for_good);
        EXPECT_EQ(read.exit_code, 0) << label << "\n" << read.out;
        EXPECT_EQ(read.out.find("torn") != std::string::npos, failed_for_good) << label << "\n" << read.out;
        if (failed_for_good) {
          // Refused for good: so is a record written now.
          EXPECT_TRUE(w->WriteRecord(base::Bytes(3, 1)).err == flushed) << label;
        }
        base::os::File rw = OpenForCut(path);
        ASSERT_TRUE(rw.is_open());
        const auto cut = CutToWholeChunks(rw, written);
        rw = base::os::File();
        ASSERT_TRUE(cut) << label << ": " << cut.error().message();
        EXPECT_EQ(*cut, static_cast<std::int64_t>(std::filesystem::file_size(path))) << label;
        if (failed_for_good) {
          EXPECT_LT(*cut, written) << label;
          const ReaderRun read_cut = ReadBackWithPython(dir, path, accepted, kind >= 0, false);
          EXPECT_EQ(read_cut.exit_code, 0) << label << ", cut at " << *cut << "\n" << read_cut.out;
        } else {
          EXPECT_EQ(*cut, written) << label;
        }
      }
    }
  }
}

// Damage that whole chunks follow is no torn end: a writer appended behind a torn chunk, or a
// chunk in the middle was damaged. Cutting there would lose the chunks after it, so the file is
// left as it is and the cut fails; the same damage at the file's end is cut away.
TEST(RecordFiles, DamageThatWholeChunksFollowIsNotCut) {
  MemorySink sink;
  auto w = NewWriter(sink);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(w->WriteRecord(RecordForReaderTest(500, i)).err.ok());
    ASSERT_TRUE(w->Flush().ok());  // a chunk each
  }
  const std::string whole(sink.Contents().begin(), sink.Contents().end());
  ASSERT_EQ(whole.size(), 3u * 512);
  struct Case {
    const char* name;
    std::string file;
    bool followed;  // whole chunks follow the damage
  };
  std::string flipped = whole;
  flipped[512 + 100] ^= 1;
  const Case cases[] = {
      {"a torn chunk, then a whole one", whole.substr(0, 512 + 200) + whole.substr(1024), true},
      {"a damaged body in the middle", flipped, true},
      {"a torn chunk at the end", whole.substr(0, 512 + 200), false},
      {"a damaged body at the end", flipped.substr(0, 1024), false},
  };
  base::testutil::TempDir dir("recordio_test");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("file", c.file);
    base::os::File file = OpenForCut(path);
    ASSERT_TRUE(file.is_open());
    const auto cut = CutToWholeChunks(file, static_cast<std::int64_t>(c.file.size()));
    file = base::os::File();
    const std::string after = base::testutil::ReadFile(path);
    if (c.followed) {
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().message(), "whole chunks follow the damage at offset 512; the file is left as it is");
      EXPECT_EQ(after, c.file);
    } else {
      ASSERT_TRUE(cut) << cut.error().message();
      EXPECT_EQ(*cut, 512);
      EXPECT_EQ(after, whole.substr(0, 512));
    }
  }
}

TEST(RecordFiles, CompressionFailureIsFinal) {
  MemorySink sink;
  auto w = NewWriter(sink, {WithCompressor(std::make_shared<testing::FailingCompressor>(1))});
  ASSERT_TRUE(w->WriteRecord(base::Bytes(4, 1)).err.ok());
  ASSERT_TRUE(w->WriteRecord(base::Bytes(4, 2)).err.ok());  // the first chunk compresses
  const WriteResult failed = w->WriteRecord(base::Bytes(4, 3));
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.message(), "compressor out of order");
  EXPECT_TRUE(w->WriteRecord(base::Bytes(4, 4)).err == failed.err);
  EXPECT_TRUE(w->Flush() == failed.err);
  EXPECT_TRUE(w->FinalError() == failed.err);
}

TEST(RecordFilesDeathTest, NegativeMinSizeWithACompressorEndsTheProcess) {
  MemorySink sink;
  EXPECT_EXIT(NewWriter(sink, {WithMinSize(-1), WithCompressor(std::make_shared<ZlibCompressor>())}),
              ::testing::ExitedWithCode(2), "negative minSize");
  // Without a compressor the minimum size means nothing.
  EXPECT_NE(NewWriter(sink, {WithMinSize(-1)}), nullptr);
}

}  // namespace
}  // namespace rpc::observability::records::recordio
