/*
 * Checks event-log replay against small synthetic logs. Most tests build a log, parse it and pass
 * Verify PCR values that were either computed to match or made wrong on purpose. A success is
 * compared by event sequence numbers, which pins down both the selection and the order of the
 * events; a failure is compared through the ReplayError carried by the error. The tests of the PCR
 * 5 repairs extend texts the log lacks, so only a repaired copy can match.
 */
#include "attestation/replay.h"

#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "base/format.h"

namespace attestation {
namespace {

using testing::LogBuilder;

// A log that does not parse is recorded as a failure, but the test goes on with an empty log.
// EXPECT is used because gtest's ASSERT macros need a function returning void.
EventLog Parse(const LogBuilder& b) {
  auto log = ParseEventLog(b.Bytes());
  EXPECT_TRUE(log) << log.error().message();
  return log ? *log : EventLog{};
}

std::vector<int> Sequences(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) out.push_back(e.sequence);
  return out;
}

// Null means either success or an error of another kind, so one null check in the caller rules out
// both. Callers keep the result in a local while they use the pointer.
const ReplayError* AsReplayError(const base::Result<std::vector<Event>>& r) {
  return r ? nullptr : base::As<ReplayError>(r.error());
}

TEST(VerifyTest, InterleavesVerifiedEventsInLogOrder) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  // The records get sequences 1 to 7. Number 5 is EV_NO_ACTION and number 6 belongs to PCR 9,
  // which is not supplied, so 1, 2, 3, 4 and 7 remain.
  b.Add(0, 8, "crtm").Add(2, 0x80000004, "driver").Add(7, 0x80000001, "sb").Add(0, 4, "sep")
      .Add(3, 3, "no action").Add(9, 0xD, "not asked for").Add(7, 4, "sep");
  EventLog log = Parse(b);
  // The values are out of index order and mix two banks, so the order of the result has to come
  // from the log. PCR 3 passes with an arbitrary value because the log holds no measurement that
  // it could contradict.
  std::vector<PCR> pcrs = {{0, b.PCRValue(0, Hash::kSHA256), Hash::kSHA256},
                           {7, b.PCRValue(7, Hash::kSHA256), Hash::kSHA256},
                           {2, b.PCRValue(2, Hash::kSHA1), Hash::kSHA1},
                           {3, base::Bytes(32, 0x42), Hash::kSHA256}};  // only EV_NO_ACTION there
  auto events = Verify(log, pcrs);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(Sequences(*events), (std::vector<int>{1, 2, 3, 4, 7}));
  const Event& driver = (*events)[1];
  EXPECT_EQ(driver.Index, 2u);
  EXPECT_EQ(driver.Type.String(), "EV_EFI_BOOT_SERVICES_DRIVER");
  EXPECT_EQ(driver.Digest, Digest(Hash::kSHA1, {base::AsBytes("driver")}).value());
  EXPECT_EQ((*events)[0].Digest.size(), 32u);
  EXPECT_TRUE(Verify(log, {})->empty());
}

TEST(VerifyTest, ReportsEveryFailingIndexOnceAndAllRecords) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  b.Add(0, 8, "crtm").Add(7, 4, "sep").Add(4, 4, "sep").Add(1, 3, "no action").Add(0xFFFFFFFF, 4, "sep");
  EventLog log = Parse(b);
  const base::Bytes wrong1(20, 1), wrong256(32, 1);
  // PCR 0 fails in both banks yet is listed once, and it comes before 7 although 7 is supplied
  // first. PCR 4 matches and stays out of the list.
  std::vector<PCR> pcrs = {{7, wrong256, Hash::kSHA256},
                           {0, wrong1, Hash::kSHA1},
                           {0, wrong256, Hash::kSHA256},
                           {4, b.PCRValue(4, Hash::kSHA256), Hash::kSHA256}};
  auto events = Verify(log, pcrs);
  const ReplayError* err = AsReplayError(events);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(events.error().message(),
            "event log failed to verify: the following registers failed to replay: [0 7]");
  EXPECT_EQ(err->InvalidPCRs, (std::vector<int>{0, 7}));
  ASSERT_EQ(err->Events.size(), 5u);
  EXPECT_EQ(err->Events[3].Type, kEvNoAction);
  EXPECT_TRUE(err->Events[3].Digest.empty());
  // A record's PCR index keeps its unsigned value, however large.
  EXPECT_EQ(base::Sprintf("%d", err->Events[4].Index), "4294967295");
}

TEST(VerifyTest, OneMatchingBankVerifiesTheIndex) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  b.Add(0, 8, "crtm");
  EventLog log = Parse(b);
  // Only the SHA-256 value is right. That is enough for the index, and the event then carries the
  // digest of the bank that matched.
  std::vector<PCR> pcrs = {{0, base::Bytes(20, 9), Hash::kSHA1}, {0, b.PCRValue(0, Hash::kSHA256), Hash::kSHA256}};
  auto events = Verify(log, pcrs);
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->at(0).Digest, Digest(Hash::kSHA256, {base::AsBytes("crtm")}).value());
}

TEST(VerifyTest, PCRFailsWithoutUsableDigests) {
  // The single record is a separator, which counts as a measurement. PCR 4 therefore has to be
  // explained, and a bank that cannot be replayed is a failure, not a pass.
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1});
  b.Add(4, 4, "sep");
  EventLog log = Parse(b);
  struct Case {
    std::string name;
    PCR pcr;
  };
  const Case cases[] = {
      {"no digest of the bank", {4, base::Bytes(32, 0), Hash::kSHA256}},
      {"length differs from the value", {4, base::Bytes(32, 0), Hash::kSHA1}},
      {"unknown bank", {4, base::Bytes(20, 0), static_cast<Hash>(99)}},
  };
  for (const Case& c : cases) {
    const PCR pcrs[] = {c.pcr};
    auto result = Verify(log, pcrs);
    const ReplayError* err = AsReplayError(result);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->InvalidPCRs, std::vector<int>{4}) << c.name;
  }
}

// A bank outside the hash table on both sides (records built by hand; the parser never makes
// them) matches, but is never hashed: the PCR fails to replay.
TEST(VerifyTest, ABankOutsideTheTableIsNeverHashed) {
  const Hash odd = static_cast<Hash>(99);
  EventLog log;
  // Bank and digest length both agree with the PCR below, so neither kind of mismatch can account
  // for the failure.
  log.raw_events.push_back(RawEvent{1, 4, kEvSeparator, base::Bytes(4), {EventDigest{odd, base::Bytes(20, 1)}}});
  const PCR pcrs[] = {{4, base::Bytes(20, 2), odd}};
  auto result = Verify(log, pcrs);
  const ReplayError* err = AsReplayError(result);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->InvalidPCRs, std::vector<int>{4});
}

TEST(VerifyTest, RepeatedRecordsCostNoFurtherReplays) {
  // A hostile answer: thousands of copies of one failing record of the PCR that holds nearly
  // all of a long log. Identical records replay once, over their own PCR's events only; replayed
  // copy by copy this is hundreds of millions of extends.
  EventLog log;
  log.Algs.push_back(HashAlg{0x0B});
  const base::Bytes digest(32, 0x11);
  for (int i = 0; i < 100000; ++i) {
    // One record in fifty goes to PCR 0, giving it 2,000 of the 100,000 and PCR 9 the other
    // 98,000.
    log.raw_events.push_back(RawEvent{i + 1, i % 50 == 0 ? 0u : 9u, EventType{8}, {}, {{Hash::kSHA256, digest}}});
  }
  std::vector<PCR> pcrs(5000, PCR{9, base::Bytes(32, 0x22), Hash::kSHA256});
  pcrs.push_back(PCR{0, base::Bytes(32, 0x33), Hash::kSHA256});
  // PCRs 10 to 999 have no records, so they are not reported as invalid whatever their value.
  for (int i = 10; i < 1000; ++i) pcrs.push_back(PCR{i, base::Bytes(32, 0x44), Hash::kSHA256});
  auto result = Verify(log, pcrs);
  const ReplayError* err = AsReplayError(result);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->InvalidPCRs, (std::vector<int>{0, 9}));
  EXPECT_EQ(err->Events.size(), 100000u);
}

TEST(VerifyTest, StartupLocalitySetsTheInitialValue) {
  // The explicit length keeps the bytes from the embedded null onward: 15 letters, the null and
  // the locality 3 make 17.
  std::string locality("StartupLocality\0\3", 17);
  auto b = LogBuilder::CryptoAgile({Hash::kSHA256});
  b.Add(0, 3, locality).Add(0, 8, "crtm").Add(0, 3, std::string("StartupLocality\0\4", 17)).Add(0, 1, "post");
  EventLog log = Parse(b);
  // PCR 0 starts as 31 zero bytes followed by 3, and each extend hashes the old value followed by
  // the event's digest. The later record naming locality 4 must not change this start, and neither
  // locality record is among the verified events.
  base::Bytes value(32, 0);
  value.back() = 3;
  value = Digest(Hash::kSHA256, {value, Digest(Hash::kSHA256, {base::AsBytes("crtm")}).value()}).value();
  value = Digest(Hash::kSHA256, {value, Digest(Hash::kSHA256, {base::AsBytes("post")}).value()}).value();
  const PCR pcrs[] = {{0, value, Hash::kSHA256}};
  auto events = Verify(log, pcrs);
  ASSERT_TRUE(events) << events.error().message();
  EXPECT_EQ(Sequences(*events), (std::vector<int>{2, 4}));
}

// PCR 5 as firmware leaves it when the log misses the exit-boot-services events.
base::Bytes PCR5WithExitBootServices(const LogBuilder& b, std::initializer_list<std::string_view> texts) {
  base::Bytes value = b.PCRValue(5, Hash::kSHA256);
  for (std::string_view t : texts) value = Digest(Hash::kSHA256, {value, Digest(Hash::kSHA256, {base::AsBytes(t)}).value()}).value();
  return value;
}

TEST(VerifyTest, ExitBootServicesRepairs) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  b.Add(5, 0x80000006, "gpt").Add(4, 4, "sep");
  EventLog log = Parse(b);
  const std::string_view inv = "Exit Boot Services Invocation", ok = "Exit Boot Services Returned with Success",
                         fail = "Exit Boot Services Returned with Failure";
  struct Case {
    std::string name;
    base::Bytes pcr5;
    std::vector<int> want;  // sequences, or empty for a failure
  };
  // The log has two records, so two added texts become sequences 3 and 4, and a third becomes 5. A
  // success text without the invocation before it fits none of the repairs.
  const Case cases[] = {
      {"invocation + success", PCR5WithExitBootServices(b, {inv, ok}), {1, 2, 3, 4}},
      {"invocation + failure", PCR5WithExitBootServices(b, {inv, fail}), {1, 2, 3, 4}},
      {"invocation + failure + success", PCR5WithExitBootServices(b, {inv, fail, ok}), {1, 2, 3, 4, 5}},
      {"no repair fits", PCR5WithExitBootServices(b, {ok}), {}},
  };
  for (const Case& c : cases) {
    const PCR pcrs[] = {{5, c.pcr5, Hash::kSHA256}, {4, b.PCRValue(4, Hash::kSHA256), Hash::kSHA256}};
    auto events = Verify(log, pcrs);
    if (c.want.empty()) {
      const ReplayError* err = AsReplayError(events);
      ASSERT_NE(err, nullptr) << c.name;
      // The failure is that of the unrepaired log.
      EXPECT_EQ(err->Events.size(), 2u) << c.name;
      EXPECT_EQ(err->InvalidPCRs, std::vector<int>{5}) << c.name;
      continue;
    }
    ASSERT_TRUE(events) << c.name << ": " << events.error().message();
    EXPECT_EQ(Sequences(*events), c.want) << c.name;
    EXPECT_EQ(events->at(2).Type.value, 0u) << c.name;
    EXPECT_EQ(base::AsString(events->at(2).Data), inv) << c.name;
  }
  EXPECT_EQ(log.raw_events.size(), 2u);  // repairs work on copies
}

TEST(VerifyTest, NoRepairWhenPCR5Verifies) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA256});
  b.Add(5, 0x80000006, "gpt").Add(4, 4, "sep");
  EventLog log = Parse(b);
  // Only PCR 4 is wrong here. With PCR 5 explained, the outcome is the plain ReplayError for PCR
  // 4.
  const PCR pcrs[] = {{5, b.PCRValue(5, Hash::kSHA256), Hash::kSHA256}, {4, base::Bytes(32, 7), Hash::kSHA256}};
  auto result = Verify(log, pcrs);
  const ReplayError* err = AsReplayError(result);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->InvalidPCRs, std::vector<int>{4});
}

TEST(VerifyTest, RepairFailsForABankWithoutHash) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA256});
  b.Add(5, 0x80000006, "gpt");
  EventLog log = Parse(b);
  // A repair needs a digest for each bank of the log, so this added bank makes the first repair
  // fail while its records are being made. That error is returned at once in place of a
  // ReplayError. Its text shows the ID in hexadecimal first and then in decimal: 0x12 is 18.
  log.Algs.push_back(HashAlg{0x12});
  const PCR pcrs[] = {{5, base::Bytes(32, 7), Hash::kSHA256}};
  auto events = Verify(log, pcrs);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message(),
            "failed applying workaround \"EBS Invocation + Success\": unknown algorithm ID 12: HashAlg Alg?<18> "
            "(corresponding to TPM2.Algorithm Alg?<18>) has no corresponding crypto.Hash");
}

TEST(DigestEqualsTest, UsesTheReplayedBank) {
  const base::Bytes data = base::ToBytes("payload");
  // SHA3-256 and SHA-256 digests are both 32 bytes long, so the length alone would select the
  // wrong hash. The recorded bank has to win, and changing just that bank turns the match into a
  // mismatch.
  Event sha3{1, 0, kEvSeparator, data, Digest(Hash::kSHA3_256, {data}).value(), Hash::kSHA3_256};
  EXPECT_FALSE(sha3.DigestEquals(data));
  Event as_sha256 = sha3;
  as_sha256.digest_hash = Hash::kSHA256;
  EXPECT_EQ(as_sha256.DigestEquals(data).message(), "digest (len 32) does not match");
  // Without a bank the digest's length decides.
  Event by_length{1, 0, kEvSeparator, data, Digest(Hash::kSHA1, {data}).value(), std::nullopt};
  EXPECT_FALSE(by_length.DigestEquals(data));
  EXPECT_EQ(by_length.DigestEquals(base::AsBytes("other")).message(), "digest (len 20) does not match");
  by_length.Digest.assign(48, 0);
  EXPECT_EQ(by_length.DigestEquals(data).message(), "cannot compare hash of length 48");
  by_length.Digest.clear();
  EXPECT_EQ(by_length.DigestEquals(data).message(), "no digests present");
}

}  // namespace
}  // namespace attestation
