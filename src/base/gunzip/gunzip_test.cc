/*
 * Compresses generated text with the external gzip program and checks what Gunzip makes of the
 * stream, whole or damaged. The tests therefore need that program on the machine.
 */
#include "base/gunzip/gunzip.h"

#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace base::gunzip {
namespace {

// `data` as the gzip tool compresses it, as the build does for embedded blobs.
std::string GunzipTestGzipOf(const std::string& data) {
  // -n leaves the file name and time out of the header, and -c writes to standard output, which
  // becomes run.out.
  const auto run = base::testutil::RunChild({"gzip", "-9n", "-c"}, {}, {}, data);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Yields 188890 bytes, so Gunzip's 64 KiB steps need three rounds.
std::string GunzipTestData() {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "row " + std::to_string(i) + "\n";  // more than one output step
  return data;
}

TEST(GunzipTest, InflatesUpToTheLimit) {
  const std::string data = GunzipTestData();
  const std::string gz = GunzipTestGzipOf(data);
  EXPECT_EQ(Gunzip(gz, data.size()), data);
  EXPECT_EQ(Gunzip(GunzipTestGzipOf(""), 0), "");
  // One byte under the real size: the output reaches max_size + 1 bytes, which Gunzip reports as
  // too long.
  auto over = Gunzip(gz, data.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find("inflates to more than"), std::string::npos) << over.error().message();
}

TEST(GunzipTest, BadStreamsFail) {
  const std::string gz = GunzipTestGzipOf(GunzipTestData());
  std::string bad_crc = gz;
  // A gzip stream ends with four CRC bytes and four length bytes, so size - 6 is the third CRC
  // byte.
  bad_crc[bad_crc.size() - 6] ^= 0x01;  // in the CRC-32 of the trailer
  std::string bad_body = gz;
  bad_body[gz.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string stream;
    const char* error;
  } cases[] = {
      {"empty", "", "cut short"},
      {"not gzip", "plain text, not compressed", "invalid compressed data"},
      {"cut short", gz.substr(0, gz.size() - 4), "cut short"},
      {"bad check value", bad_crc, "invalid compressed data"},
      {"corrupt body", bad_body, "invalid compressed data"},
      {"trailing bytes", gz + "xyz", "3 bytes follow the end of the stream"},
  };
  for (const auto& c : cases) {
    // 1 << 20 is well above the 188890 bytes of the intact data, so the size limit does not hide
    // the expected error.
    auto got = Gunzip(c.stream, 1 << 20);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace base::gunzip
