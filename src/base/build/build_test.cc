/*
 * Checks the stamps' defaults and the sentences made from them, then feeds the ELF note reader
 * hand-made bytes. The stamp tests fill a raw Stamps and pass it through Settle, so they do not
 * depend on what this build was stamped with. The ELF tests build notes and whole files byte by
 * byte, and expect malformed ones to end in a particular error, not in an empty id.
 */
#include "base/build/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/format.h"
#include "base/testutil/temp_dir.h"

namespace base {
namespace {

TEST(BuildTest, StampsSettleToDefaults) {
  build::Stamps raw;
  // White space alone must count as empty, while the target below must only lose its ends.
  raw.build_tool = "  \t ";
  raw.build_target = " //x:y \n";
  build::Stamps s = build::Settle(raw);
  EXPECT_EQ(s.build_tool, "unknown");
  EXPECT_EQ(s.build_target, "//x:y");
  EXPECT_EQ(s.built_at, "redacted@redacted:.");
  EXPECT_EQ(s.depot_path, "redacted");
  EXPECT_EQ(s.timestamp, "0");
  EXPECT_EQ(s.build_label, "");
  // The label line is there only for a label that is not empty, so the same stamps are summarized
  // again after one is set.
  EXPECT_EQ(build::Summary("", s).find("Build label"), std::string::npos);
  s.build_label = "rel_1";
  EXPECT_NE(build::Summary("", s).find("Build label: rel_1\n"), std::string::npos);
}

// An unreadable changelist such as "x" reads as 0 and equals the empty baseline, so the last case
// has no "with baseline" part. Status "2" and an empty status both end as "unknown".
TEST(BuildTest, ClientInfo) {
  struct Case {
    std::string status, cl, baseline, volq, want;
  } cases[] = {
      {"0", "12", "12", "", "changelist 12 in a modified client based on redacted"},
      {"1", "12", "10", "", "changelist 12 with baseline 10 in a mint client based on redacted"},
      {"2", "", "", "", "changelist 0 in a unknown client based on redacted"},
      {"", "x", "", "77", "changelist 0 in a unknown client based on redacted in VolQ workspace redacted at snapshot 77"},
  };
  for (const Case& c : cases) {
    build::Stamps raw;
    raw.build_client_status = c.status;
    raw.changelist = c.cl;
    raw.baseline_changelist = c.baseline;
    raw.volq_snapshot = c.volq;
    EXPECT_EQ(build::ClientInfo(build::Settle(raw)), c.want);
  }
}

TEST(BuildTest, VOLQ) {
  build::Stamps raw;
  auto none = build::VOLQ(build::Settle(raw));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no VOLQ information available");
  // The blanks around 77 must be gone from the result, and the details left empty must come back
  // as "unknown".
  raw.volq_snapshot = " 77 ";
  raw.volq_detail_b = "b";
  auto client = build::VOLQ(build::Settle(raw));
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->detail_a, "unknown");
  EXPECT_EQ(client->detail_b, "b");
  EXPECT_EQ(client->detail_c, "unknown");
  EXPECT_EQ(client->snapshot, "77");
}

// The target the summary names: the platform this test was built for.
#ifdef _WIN32
constexpr const char* kSummaryTarget = " for windows/amd64\n";
#else
constexpr const char* kSummaryTarget = " for linux/amd64\n";
#endif

// Settle turns the empty timestamp into "0". Los Angeles is eight hours behind UTC at that time,
// so the date falls on the day before Jan 1 1970.
TEST(BuildTest, SummaryOfTimeZero) {
  const std::string summary = build::Summary("", build::Settle({}));
  EXPECT_TRUE(summary.starts_with("Built on Dec 31 1969 16:00:00 -0800 (0)\n at redacted@redacted:.\n as unknown\n"
                                  " with gcc "))
      << summary;
  EXPECT_NE(summary.find(std::string(kSummaryTarget) + " from changelist 0 in a unknown client based on redacted\nBuild tool: "
                         "unknown\nBuild target: unknown\nBuild id: unknown\n"),
            std::string::npos)
      << summary;
  EXPECT_TRUE(summary.ends_with("Built with PGO profile: unknown\nBuilt with protocol-buffer field overrides: unknown\n"));
}

// Builds a note: three little-endian 32-bit words, then `body` as it is. The sizes are not checked
// against the body, so a test can make a header that lies about them.
Bytes Note(std::uint32_t namesz, std::uint32_t descsz, std::uint32_t type, std::string_view body) {
  Bytes b;
  for (std::uint32_t w : {namesz, descsz, type}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(BuildTest, MalformedNotesEndInErrors) {
  // The name holds a NUL, so the length 8 is given; without it the string would end after "GNU".
  Bytes other = Note(4, 4, 1, std::string("GNU\0abcd", 8));
  // The three id bytes are followed by one byte of padding, which must not show up in the result.
  Bytes id = Note(4, 3, 3, std::string("GNU\0\x01\x02\x03\x00", 8));
  Bytes both = other;
  // The id comes second, so the reader has to step over the 20 bytes of the first note to find it.
  both.insert(both.end(), id.begin(), id.end());
  struct Case {
    Bytes notes;
    std::string err;  // empty: succeeds with `id`
    Bytes want;
  } cases[] = {
      {both, "", {1, 2, 3}},
      {other, "", {}},
      {Bytes(5, 0), "note section 3 too short (5<12)", {}},
      {Note(4, 8, 3, "GNU"), "note section 3 too short for header (15 < 12 + align(4,4) + align(8,4))", {}},
      {Note(0xffffffff, 0xffffffff, 3, ""), "note section 3 too short for header (12 < 12 + align(4294967295,4) + "
                                            "align(4294967295,4))", {}},
  };
  // The short "GNU" body makes 12 + 3 = 15 bytes where the header asks for 12 + 4 + 8 = 24. Sizes
  // of 0xffffffff would round up to 0 in 32 bits and pass as a 12-byte note, so that case holds
  // the sum to 64 bits.
  for (const Case& c : cases) {
    auto got = build::BuildIDFromNotes(c.notes, 3, false);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(BuildTest, MalformedFilesEndInErrors) {
  const testutil::TempDir dir("build_test");
  // A 64-bit little-endian header whose section table lies beyond the end of the file.
  std::string header(64, '\0');
  // The literal is split after \x7f because the E would otherwise be read as a further hex digit.
  header.replace(0, 6, "\x7f" "ELF\x02\x01", 6);
  header[40] = '\x00';
  header[41] = '\x10';  // e_shoff = 4096
  header[58] = 64;      // e_shentsize
  header[60] = 2;       // e_shnum
  // The same with one note section whose size runs past the end of the file.
  std::string note_past_end = header;
  note_past_end[41] = 0;
  // The table now fits exactly: 64 bytes of header and one entry of 64 make the 128-byte file, so
  // the reader gets as far as the section itself.
  note_past_end[40] = 64;  // e_shoff = 64
  note_past_end[60] = 1;
  std::string sh(64, '\0');
  sh[4] = 7;              // SHT_NOTE
  sh[24] = static_cast<char>(0x80);  // sh_offset = 128
  // The last byte of the little-endian size is its highest. The offset 128 equals the file size
  // and is accepted, so it is the size that must be refused.
  sh[39] = 0x7f;          // sh_size huge
  note_past_end += sh;
  struct Case {
    std::string name, bytes, err;
  } cases[] = {
      {"empty", "", "file too short"},
      {"magic", std::string(64, 'x'), "bad magic number"},
      {"table", header, "section headers out of the file"},
      {"section", note_past_end, "section 0 out of the file"},
  };
  for (const Case& c : cases) {
    const std::string p = dir.Path(c.name);
    std::ofstream(p, std::ios::binary) << c.bytes;
    auto got = build::LinkerBuildIDOf(p);
    ASSERT_FALSE(got.has_value()) << c.name;
    // Only a part of the message is compared, since the path of the temporary directory stands in
    // it.
    EXPECT_NE(got.error().message().find(c.err), std::string::npos) << c.name << ": " << got.error().message();
  }
  auto missing = build::LinkerBuildIDOf(dir.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("open"), std::string::npos);
}

}  // namespace
}  // namespace base
