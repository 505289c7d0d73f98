/*
 * Exercises the log parser on logs assembled in memory. Well-formed logs come mainly from
 * LogBuilder, while malformed ones are made by patching or cutting bytes, or by joining a Spec ID
 * record from AgileLog to a record from Event2. The error tests compare whole messages, so
 * rewording a message or reordering the parser's checks breaks them. The closing test covers the
 * text form of event types.
 */
#include "attestation/event_log.h"

#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "base/eof.h"

namespace attestation {
namespace {

using testing::LogBuilder;
using testing::PutBytes;
using testing::PutU16;
using testing::PutU32;
using testing::RawEventRecord;
using testing::SpecIDEventData;

// Parsing does not compare digests with event data, so zeros of the right length serve as the
// first record's SHA-1 digest.
const base::Bytes kZeroSHA1(20, 0);

// A crypto-agile log whose first record carries `spec` as its data, followed by `rest`.
base::Bytes AgileLog(const base::Bytes& spec, const base::Bytes& rest = {}) {
  // Type 3 is EV_NO_ACTION, which together with 28 or more data bytes makes the parser treat the
  // record as a Spec ID event.
  base::Bytes log = RawEventRecord(0, 3, kZeroSHA1, spec);
  PutBytes(log, rest);
  return log;
}

// One bank gives 33 bytes: the 28-byte header, a 4-byte entry and a vendor size byte of zero. The
// tests below patch these offsets.
const base::Bytes kSHA256Spec = SpecIDEventData({{0x000B, 32}});

// Empty text means the log parsed, so a case that expects a message also fails when no error
// occurs.
std::string ErrorText(base::ByteView log) {
  auto parsed = ParseEventLog(log);
  return parsed ? "" : parsed.error().message();
}

TEST(ParseEventLogTest, CryptoAgileLog) {
  auto b = LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  b.Add(0, 0x8, "version").Add(7, 4, base::Bytes(4, 0)).Add(4, 0x80000003, base::Bytes());
  auto log = ParseEventLog(b.Bytes());
  ASSERT_TRUE(log) << log.error().message();
  ASSERT_EQ(log->Algs.size(), 2u);
  EXPECT_EQ(log->Algs[0], kHashAlgSHA1);
  EXPECT_EQ(log->Algs[1], kHashAlgSHA256);
  ASSERT_TRUE(log->spec_id_event);
  ASSERT_EQ(log->raw_events.size(), 3u);
  const RawEvent& e = log->raw_events[0];
  // The Spec ID record used number 0 and is not kept in raw_events, so the first kept record has
  // number 1.
  EXPECT_EQ(e.sequence, 1);
  EXPECT_EQ(e.index, 0u);
  EXPECT_EQ(e.typ.String(), "EV_S_CRTM_VERSION");
  EXPECT_EQ(base::AsString(e.data), "version");
  ASSERT_EQ(e.digests.size(), 2u);
  EXPECT_EQ(e.digests[0].hash, Hash::kSHA1);
  EXPECT_EQ(e.digests[0].data, Digest(Hash::kSHA1, {base::AsBytes("version")}).value());
  EXPECT_EQ(e.digests[1].hash, Hash::kSHA256);
  EXPECT_EQ(log->raw_events[2].sequence, 3);
  EXPECT_TRUE(log->raw_events[2].data.empty());
}

TEST(ParseEventLogTest, SHA1Log) {
  auto b = LogBuilder::SHA1Log();
  // A short EV_NO_ACTION first record is no Spec ID event: the log is a SHA-1 log.
  b.Add(0, 3, "short").Add(0, 1, "post");
  auto log = ParseEventLog(b.Bytes());
  ASSERT_TRUE(log) << log.error().message();
  ASSERT_EQ(log->Algs.size(), 1u);
  EXPECT_EQ(log->Algs[0], kHashAlgSHA1);
  EXPECT_FALSE(log->spec_id_event);
  ASSERT_EQ(log->raw_events.size(), 2u);
  // In a SHA-1 log the first record is itself an event and is kept with number 0.
  EXPECT_EQ(log->raw_events[0].sequence, 0);
  EXPECT_EQ(log->raw_events[0].typ, kEvNoAction);
  EXPECT_EQ(log->raw_events[1].sequence, 1);
  ASSERT_EQ(log->raw_events[1].digests.size(), 1u);
  EXPECT_EQ(log->raw_events[1].digests[0].data, Digest(Hash::kSHA1, {base::AsBytes("post")}).value());
}

TEST(ParseEventLogTest, SpecIDRecordAlone) {
  // No record follows, so no digest is read and the unsupported bank 0x0012 is merely listed. The
  // three vendor bytes match their size byte and are accepted.
  auto log = ParseEventLog(AgileLog(SpecIDEventData({{0x0004, 20}, {0x010B, 32}, {0x0012, 32}}, 0, 2, base::AsBytes("ven"))));
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_TRUE(log->raw_events.empty());
  ASSERT_EQ(log->Algs.size(), 3u);
  EXPECT_EQ(log->Algs[1].id, 0x0B);  // bank ids are cut to 8 bits
  EXPECT_EQ(log->Algs[2].id, 0x12);
  EXPECT_EQ(log->spec_id_event->algs[1].ID, 0x010B);
}

TEST(ParseEventLogTest, EmptyLogWrapsEOF) {
  auto log = ParseEventLog({});
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "parse first event: header deserialization error: EOF");
}

TEST(ParseEventLogTest, HeaderErrorsWrapTheirCause) {
  base::Bytes cut = RawEventRecord(0, 1, kZeroSHA1, {});
  // Ten of the 32 header bytes remain. A partly filled read reports "unexpected EOF", while the
  // empty log above reports plain "EOF".
  cut.resize(10);
  auto log = ParseEventLog(cut);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "parse first event: header deserialization error: unexpected EOF");

  // ParseSpecIDEvent is called directly because ParseEventLog would take a record with five data
  // bytes for an ordinary event.
  base::Bytes short_spec = kSHA256Spec;
  short_spec.resize(5);
  // 28 bytes or more make it a Spec ID candidate; a cut header wraps its read error.
  auto spec = ParseSpecIDEvent(short_spec);
  ASSERT_FALSE(spec);
  EXPECT_TRUE(base::Is(spec.error(), base::kErrUnexpectedEOF));
  // The message ends with the input in hex: 53 70 65 63 20 is "Spec " with its trailing space.
  EXPECT_EQ(spec.error().message(), "reading event header: unexpected EOF: 5370656320");
}

TEST(ParseEventLogTest, EventSizeBeyondTheLog) {
  base::Bytes log = RawEventRecord(0, 1, kZeroSHA1, base::Bytes(40, 0));
  // Offset 28 follows the index, type and digest (4 + 4 + 20). It is the low byte of the
  // little-endian size, so 40 becomes 100 while 40 data bytes remain.
  log[28] = 100;  // EventSize
  auto parsed = ParseEventLog(log);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(),
            "parse first event: event data size (100 bytes) is greater than remaining measurement log (40 bytes)");

  base::Bytes rec2;
  PutU32(rec2, 0);
  PutU32(rec2, 1);
  PutU32(rec2, 0);           // no digests
  PutU32(rec2, 0xFFFFFFFF);  // event size
  auto agile = ParseEventLog(AgileLog(kSHA256Spec, rec2));
  ASSERT_FALSE(agile);
  // Errors of records after the first are returned without a wrapping message, and the sizes can
  // be fetched as a typed detail.
  const auto* detail = base::As<EventSizeError>(agile.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->event_size, 0xFFFFFFFFu);
  EXPECT_EQ(detail->log_size, 0u);
}

// Appends a TCG_PCR_EVENT2 record with one digest of `alg` and `digest_size` bytes.
base::Bytes Event2(std::uint16_t alg, std::size_t digest_size, std::uint32_t count = 1) {
  base::Bytes out;
  PutU32(out, 7);
  PutU32(out, 4);
  // `count` changes only the declared number; one digest is written whatever its value. With a
  // 32-byte digest the record has 8 + 4 + 2 + 32 + 4 = 50 bytes.
  PutU32(out, count);
  PutU16(out, alg);
  PutBytes(out, base::Bytes(digest_size, 0xAA));
  PutU32(out, 0);
  return out;
}

TEST(ParseEventLogTest, Errors) {
  base::Bytes bad_signature = kSHA256Spec;
  bad_signature[0] = 'X';
  base::Bytes stray_vendor_byte = kSHA256Spec;
  stray_vendor_byte.push_back(0);
  base::Bytes many_algs = kSHA256Spec;
  // Bytes 24 and 27 turn the count from 1 into 0xFF0000FF. The one real entry is read, then the
  // next 4-byte read finds only the vendor size byte.
  many_algs[24] = 0xFF;  // NumAlgs far beyond the data
  many_algs[27] = 0xFF;
  base::Bytes cut_record = Event2(0x000B, 32);
  // Leaves two of the four event size bytes, so the digest still reads in full and the size read
  // fails.
  cut_record.resize(cut_record.size() - 2);
  base::Bytes cut_head = Event2(0x000B, 32);
  cut_head.resize(6);

  struct Case {
    std::string name;
    base::Bytes log;
    std::string want;
  };
  // Two cases depend on the layout. "short digest" keeps 20 bytes, of which 14 are head, count and
  // algorithm id, leaving 6 for a 32-byte digest. "huge digest count" reads its one digest, then
  // takes the first two zero bytes of the event size for the next algorithm id, hence "ID 0".
  const Case cases[] = {
      {"signature", AgileLog(bad_signature),
       "failed to parse spec ID event: invalid spec id signature: 58706563204944204576656e74303300"},
      {"major", AgileLog(SpecIDEventData({{0x000B, 32}}, 0, 1)),
       "failed to parse spec ID event: invalid spec major version, got 01, wanted 02"},
      {"minor", AgileLog(SpecIDEventData({{0x000B, 32}}, 1, 2)),
       "failed to parse spec ID event: invalid spec minor version, got 01, wanted 00"},
      {"vendor", AgileLog(stray_vendor_byte),
       "failed to parse spec ID event: reading vendor info, expected 0 remaining bytes, got 1"},
      {"num algs", AgileLog(many_algs), "failed to parse spec ID event: reading algorithm: unexpected EOF"},
      {"unlisted alg", AgileLog(kSHA256Spec, Event2(0x0012, 32)), "unknown algorithm ID 12"},
      {"zero size", AgileLog(SpecIDEventData({{0x000B, 0}}), Event2(0x000B, 0)), "unknown algorithm ID b"},
      {"unsupported hash", AgileLog(SpecIDEventData({{0x0012, 32}}), Event2(0x0012, 32)),
       "unknown algorithm ID 12: HashAlg Alg?<18> (corresponding to TPM2.Algorithm Alg?<18>) has no corresponding "
       "crypto.Hash"},
      {"short digest", AgileLog(kSHA256Spec, base::Bytes(cut_record.begin(), cut_record.begin() + 20)),
       "reading digest: unexpected EOF"},
      {"cut event size", AgileLog(kSHA256Spec, cut_record), "unexpected EOF"},
      {"cut header", AgileLog(kSHA256Spec, cut_head), "unexpected EOF"},
      {"huge digest count", AgileLog(kSHA256Spec, Event2(0x000B, 32, 0xFFFFFFFF)), "unknown algorithm ID 0"},
      {"second sha1 record", [] {
         auto b = LogBuilder::SHA1Log();
         b.Add(0, 1, "one");
         base::Bytes log = b.Bytes();
         // One byte short of a 32-byte record header. The expected text has no "parse first event"
         // prefix because this is the second record.
         PutBytes(log, base::Bytes(31, 0));
         return log;
       }(),
       "header deserialization error: unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.log), c.want) << c.name;
}

TEST(ParseEventLogTest, LastSpecIDEntryForAnIdWins) {
  // Were the first entry's 20 used, the event size would be read from the 0xAA digest bytes and
  // exceed the log.
  base::Bytes log = AgileLog(SpecIDEventData({{0x000B, 20}, {0x000B, 32}}), Event2(0x000B, 32));
  auto parsed = ParseEventLog(log);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->raw_events.at(0).digests.at(0).data.size(), 32u);
}

// The last value has no name in the table and shows the fallback, padded to eight hex digits.
TEST(EventTypeTest, Names) {
  EXPECT_EQ(EventType{0x800000E0}.String(), "EV_EFI_VARIABLE_AUTHORITY");
  EXPECT_EQ(EventType{0x00000010}.String(), "EV_NONHOST_CONFIG");
  EXPECT_EQ(EventType{0x13}.String(), "EventType(0x00000013)");
}

}  // namespace
}  // namespace attestation
