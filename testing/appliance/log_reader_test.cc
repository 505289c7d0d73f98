// The appliance's own log reader over logs its own writer made: the records, where their
// digests sit, the Secure Boot facts, and truncated logs refused rather than misread.
#include "testing/appliance/log_reader.h"

#include <gtest/gtest.h>

#include "testing/appliance/boot.h"
#include "testing/appliance/event_log.h"

namespace appliance {
namespace {

const SecureBootDatabase kKeys = {base::Bytes(40, 0x11), base::Bytes(41, 0x22),
                                  {base::Bytes(50, 0x33), base::Bytes(51, 0x44)}};
const base::Bytes kLoader(1000, 0x5a);

TEST(LogReaderTest, ReadsTheRecordsItsWriterWrote) {
  const std::vector<LogEvent> events = BootEvents(kKeys, true, kLoader);
  const base::Bytes log = EncodeLog(events);
  auto read = ReadLoggedEvents(log);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->banks, (std::vector<std::uint16_t>{0x0004, 0x000B}));
  ASSERT_EQ(read->events.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(read->events[i].pcr, events[i].pcr);
    EXPECT_EQ(read->events[i].type, events[i].type);
    EXPECT_EQ(read->events[i].data, events[i].data);
    ASSERT_EQ(read->events[i].digests.size(), 2u);
    for (std::size_t b = 0; b < 2; ++b) {
      const LoggedDigest& d = read->events[i].digests[b];
      EXPECT_EQ(base::Bytes(log.begin() + d.offset, log.begin() + d.offset + d.size), events[i].digests[b]);
    }
  }
}

TEST(LogReaderTest, SecureBootFactsFollowTheVariables) {
  for (bool on : {true, false}) {
    auto read = ReadLoggedEvents(EncodeLog(BootEvents(kKeys, on, kLoader)));
    ASSERT_TRUE(read);
    auto facts = SecureBootOf(*read);
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->enabled, on);
    EXPECT_EQ(facts->permitted_certificates, kKeys.db);
  }
}

TEST(LogReaderTest, TruncatedLogsAreRefused) {
  const base::Bytes log = EncodeLog(BootEvents(kKeys, true, kLoader));
  auto whole = ReadLoggedEvents(log);
  ASSERT_TRUE(whole);
  // A cut at a record boundary is a shorter log; any other cut fails.
  std::size_t accepted = 0;
  for (std::size_t n = 1; n < log.size(); ++n) {
    auto read = ReadLoggedEvents(base::ByteView(log).first(n));
    if (!read) continue;
    ++accepted;
    EXPECT_LT(read->events.size(), whole->events.size()) << n;
  }
  EXPECT_LE(accepted, whole->events.size());
}

}  // namespace
}  // namespace appliance
