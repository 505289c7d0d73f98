/*
 * Checks when BufferedWriter hands bytes to the sink under it, and that its first failure lasts,
 * with small capacities and a sink whose failure can be switched.
 */
#include "offline/common/log/sink.h"

#include <gtest/gtest.h>

namespace offline::common::log {
namespace {

class FlakySink final : public Sink {
 public:
  base::Error Write(std::string_view bytes) override {
    if (fail) return base::Error("no space");
    got.append(bytes);
    return {};
  }
  bool fail = false;
  std::string got;
};

TEST(BufferedWriterTest, PassesBytesOnWhenFullAndOnFlush) {
  FlakySink under;
  BufferedWriter w(under, 8);
  // 5 bytes fit in 8, so nothing is passed on yet.
  ASSERT_FALSE(w.Write("abcde"));
  EXPECT_EQ(under.got, "");
  ASSERT_FALSE(w.Write("fghij"));  // fills the buffer: 8 bytes go on, 2 stay
  EXPECT_EQ(under.got, "abcdefgh");
  EXPECT_EQ(w.Buffered(), 2u);
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(under.got, "abcdefghij");
  ASSERT_FALSE(w.Write("0123456789abc"));  // larger than the buffer and nothing pending
  EXPECT_EQ(under.got, "abcdefghij0123456789abc");
}

TEST(BufferedWriterTest, FailureIsSticky) {
  FlakySink under;
  BufferedWriter w(under, 4);
  ASSERT_FALSE(w.Write("ab"));
  under.fail = true;
  EXPECT_EQ(w.Flush().message(), "no space");
  under.fail = false;
  // The sink works again, yet the writer answers with the stored error and does not call it, so
  // got stays empty.
  EXPECT_EQ(w.Write("c").message(), "no space");
  EXPECT_EQ(w.Flush().message(), "no space");
  EXPECT_EQ(under.got, "");
}

}  // namespace
}  // namespace offline::common::log
