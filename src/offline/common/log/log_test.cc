/*
 * Drives the process-wide log through a buffered writer into memory and compares the resulting
 * text. SetUp installs a fixed clock and the sink, a test logs and then calls Lines, which flushes
 * before reading, and TearDown puts back standard output and the real clock. The process id and
 * request id vary between runs, so Prefix builds the expected header from their current values.
 */
#include "offline/common/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "base/env.h"
#include "offline/common/rand/rand.h"

namespace offline::common::log {
namespace {

using namespace std::chrono;

// 2026-09-18 09:00:05 UTC.
const base::TimePoint kAt = sys_days(year(2026) / September / 18) + hours(9) + seconds(5);

class FailingSink final : public Sink {
 public:
  base::Error Write(std::string_view) override { return base::Error("disk on fire"); }
};

// Points the product log at a fresh in-memory buffer with a fixed clock.
class ProductLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<base::FakeClock>(kAt));
    flush_ = SetSinkToBuffer(writer_).value();
  }
  void TearDown() override {
    SetSinkToStdout();  // the writers of a test die with it
    SetClock(base::RealClock());
  }

  std::string Lines() {
    EXPECT_FALSE(flush_());
    return std::string(buffer_.Contents());
  }
  std::string Prefix(std::string_view level) {
    return base::Sprintf("[%d] [%s] [%s] 2026/09/18 09:00:05 log_test.cc:", static_cast<int>(getpid()),
                         RequestID(), level);
  }

  // Declared before writer_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  MemoryBuffer buffer_;
  BufferedWriter writer_{buffer_};
  FlushFunc flush_;
};

TEST_F(ProductLogTest, LineFormatByteForByte) {
  // A header in local time would show 02:00:05 here; the expected 09:00:05 shows that the zone is
  // ignored. tzset makes the C library take up the change.
  base::SetEnv("TZ", "America/Los_Angeles");
  tzset();
  // __LINE__ has to stay on the line of the call, because the default source_location argument
  // records where the call stands.
  Info("Attestation client version", {{"version", "vorlid_full_release_20260918_0900"}}); const int line = __LINE__;
  base::UnsetEnv("TZ");
  tzset();
  EXPECT_EQ(Lines(), Prefix("INFO") + std::to_string(line) +
                         ": Attestation client version ### version=vorlid_full_release_20260918_0900\n");
}

TEST_F(ProductLogTest, LevelsAndNoFields) {
  Warn("careful"); const int warn_line = __LINE__;
  Error("broken", {}); const int error_line = __LINE__;
  EXPECT_EQ(Lines(), Prefix("WARN") + std::to_string(warn_line) + ": careful\n" + Prefix("ERROR") +
                         std::to_string(error_line) + ": broken\n");
}

TEST_F(ProductLogTest, FieldsUseTheirDefaultTextForm) {
  base::Error cause("state information rpc failed: unavailable");
  Info("checks", {{"error", cause}, {"skip", false}, {"name", "CMEK key"}});
  std::string text = Lines();
  std::string fields = text.substr(text.find(" ### ") + 5);
  ASSERT_EQ(fields.back(), '\n');
  fields.pop_back();
  // A multiset leaves the order of the fields open but still counts a repeated one.
  std::multiset<std::string> got;
  for (std::size_t start = 0;;) {
    std::size_t comma = fields.find(", ", start);
    got.insert(fields.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"error=state information rpc failed: unavailable", "skip=false",
                                             "name=CMEK key"}));
}

// A server's text cannot start a line of its own or reach a terminal's control sequences.
TEST_F(ProductLogTest, ControlCharactersBecomePrintable) {
  // The literal is split after \x9b so that the hex escape does not take in the following 1. The
  // bytes c2 9b are one UTF-8 character, U+009B, and so give one '?'.
  base::Error cause("denied\x1b[2J\x07\xc2\x9b" "1m\n[1] [abc] [INFO] forged\ttab");
  // Fields follow the message, so its line feed is not the last character of the text and becomes
  // '?' instead of being dropped.
  Error("step failed\n", {{"error", cause}}); const int line = __LINE__;
  EXPECT_EQ(Lines(), Prefix("ERROR") + std::to_string(line) +
                         ": step failed? ### error=denied?[2J??1m?[1] [abc] [INFO] forged\ttab\n");
}

TEST_F(ProductLogTest, LinesWaitInTheBufferedWriterUntilFlushed) {
  Info("held back");
  EXPECT_EQ(buffer_.Contents(), "");
  EXPECT_NE(Lines().find("held back"), std::string::npos);
}

TEST_F(ProductLogTest, RequestIDIsStableAcrossSinks) {
  const std::string id = RequestID();
  ASSERT_EQ(id.size(), 3u);
  for (char c : id) EXPECT_NE(rand::kAlphabet.find(c), std::string_view::npos);
  MemoryBuffer other;
  BufferedWriter other_writer(other);
  FlushFunc flush = SetSinkToBuffer(other_writer).value();
  Info("again");
  ASSERT_FALSE(flush());
  // The comparison stops after "log_test.cc:", before the line number.
  EXPECT_EQ(other.Contents().substr(0, Prefix("INFO").size()), Prefix("INFO"));
}

TEST_F(ProductLogTest, FlushFailureIsWrapped) {
  FailingSink failing;
  BufferedWriter writer(failing);
  FlushFunc flush = SetSinkToBuffer(writer).value();
  // The short line fits in the buffer, so FailingSink is first reached by flush().
  Info("lost");  // the level operations ignore the sink's failure
  base::Error err = flush();
  EXPECT_EQ(err.message(), "failed flushing buffer: disk on fire");
}

}  // namespace
}  // namespace offline::common::log
