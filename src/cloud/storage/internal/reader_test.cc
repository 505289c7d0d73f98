// The parse of a read answer's headers and the wire form of CRC values: pure functions over
// crafted answers, the cases the loopback store cannot easily send.
#include <gtest/gtest.h>

#include "base/eof.h"
#include "cloud/platform/http/request.h"
#include "cloud/storage/internal/reader.h"

namespace cloud::storage::internal {
namespace {

namespace http = platform::http;

// Pins the byte order with a value whose four bytes all differ: e3 06 92 83 must become
// "4waSgw==", and a reversed order would give other text. The round trips of 0 and 0xffffffff
// cover both ends of the range, the latter with the top bit set in each byte.
TEST(CRCWireForm, DecodeAndEncode) {
  EXPECT_EQ(encodeUint32(0xe3069283), "4waSgw==");
  EXPECT_EQ(decodeUint32("4waSgw==").value(), 0xe3069283u);
  EXPECT_EQ(decodeUint32(encodeUint32(0)).value(), 0u);
  EXPECT_EQ(decodeUint32(encodeUint32(0xffffffff)).value(), 0xffffffffu);
  // Well-formed Base64, but of three bytes: the failure is about the length, and the message
  // quotes the decoded bytes, not the text passed in.
  EXPECT_EQ(decodeUint32("AAAA").error().message(), "storage: \"\\x00\\x00\\x00\" does not encode a 32-bit value");
  EXPECT_EQ(decodeUint32("").error().message(), "storage: \"\" does not encode a 32-bit value");
  EXPECT_FALSE(decodeUint32("4waSgw"));  // unpadded
  // Characters outside the Base64 alphabet fail in the decoder, before the length is looked at.
  EXPECT_FALSE(decodeUint32("!!!!!!=="));
}

// One row of the table: what to change in a plain 200 answer and what the parse should then
// report. The defaults describe an answer without a hash, so a row names only what differs.
struct ParseCase {
  const char* name;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::int64_t length = -1;
  // When set, the parse must fail with exactly this message, and the want fields below are not
  // looked at.
  std::string wantErr{};
  // Matches the content_length of 5 that the test body sets; the partial rows override it with the
  // total from Content-Range.
  std::int64_t wantSize = 5;
  std::int64_t wantStart = 0;
  // Separate from wantCRC because a CRC can be reported without being checked, as in the
  // attributes-only, server-uncompressed and partial rows.
  bool wantCheckCRC = false;
  std::uint32_t wantCRC = 0;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Builds the answer from the row, parses it and compares attributes; the body is not read. The
// hash rows show how pieces are matched: "md5=x,crc32c=..." is found, while a blank after the
// comma hides the piece, so neither a check nor a value results. In the partial row, the blanks
// around " bytes 100-104/1000 " are trimmed before parsing.
TEST_P(ParseTable, Parses) {
  const ParseCase& c = GetParam();
  http::Response res;
  res.status_code = c.status;
  res.content_length = 5;
  // Add, not Set, so a row can repeat a header name, as the one with two X-Hlvn-Hash values does.
  for (const auto& [k, v] : c.headers) res.header.Add(k, v);
  res.body = std::make_unique<http::StringBody>("hello");
  bool reopened = false;
  base::Result<std::unique_ptr<objectReader>> r =
      parseReadResponse(std::move(res), {.length = c.length, .gen = 9}, [&](std::int64_t, const base::Error&) -> base::Result<http::Response> {
        reopened = true;
        return base::Fail(base::Error("no reopen"));
      });
  if (!c.wantErr.empty()) {
    // ASSERT stops the test here, since asking a successful result for its error would make no
    // sense.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.wantErr);
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->Attrs().Size, c.wantSize);
  EXPECT_EQ((*r)->Attrs().StartOffset, c.wantStart);
  EXPECT_EQ((*r)->Attrs().Generation, 9);
  EXPECT_EQ((*r)->checkCRC(), c.wantCheckCRC);
  EXPECT_EQ((*r)->Attrs().CRC32C, c.wantCRC);
  EXPECT_FALSE(reopened);
}

// "hello": CRC-32C 0x9a71bb4c, "mnG7TA==".
INSTANTIATE_TEST_SUITE_P(
    ReadResponse, ParseTable,
    ::testing::Values(
        ParseCase{.name = "NoHash"},
        ParseCase{.name = "CRCInItsOwnValue",
                  .headers = {{"X-Hlvn-Hash", "md5=XUFAKrxLKna5cZ2REBfFkg=="}, {"X-Hlvn-Hash", "crc32c=mnG7TA=="}},
                  .wantCheckCRC = true, .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "CRCAfterACommaWithoutBlank", .headers = {{"X-Hlvn-Hash", "md5=x,crc32c=mnG7TA=="}},
                  .wantCheckCRC = true, .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "CRCAfterACommaAndABlank", .headers = {{"X-Hlvn-Hash", "md5=x, crc32c=mnG7TA=="}}},
        ParseCase{.name = "UndecodablePieceIsSkipped", .headers = {{"X-Hlvn-Hash", "crc32c=AAAA,crc32c=mnG7TA=="}},
                  .wantCheckCRC = true, .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "AttributesOnlyNeverChecks", .headers = {{"X-Hlvn-Hash", "crc32c=mnG7TA=="}}, .length = 0,
                  .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "ServerUncompressedNeverChecks",
                  .headers = {{"X-Hlvn-Hash", "crc32c=mnG7TA=="}, {"X-Hlvn-Stored-Content-Encoding", "gzip"}},
                  .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "PartialAnswer", .status = 206,
                  .headers = {{"Content-Range", " bytes 100-104/1000 "}, {"X-Hlvn-Hash", "crc32c=mnG7TA=="}},
                  .wantSize = 1000, .wantStart = 100, .wantCRC = 0x9a71bb4c},
        ParseCase{.name = "PartialWithoutDash", .status = 206, .headers = {{"Content-Range", "bytes */1000"}},
                  .wantSize = 1000},
        ParseCase{.name = "PartialStarSize", .status = 206, .headers = {{"Content-Range", "bytes 0-4/*"}},
                  .wantErr = "storage: invalid Content-Range \"bytes 0-4/*\""},
        ParseCase{.name = "PartialWrongUnit", .status = 206, .headers = {{"Content-Range", "items 0-4/5"}},
                  .wantErr = "storage: invalid Content-Range \"items 0-4/5\""},
        ParseCase{.name = "PartialNoRange", .status = 206,
                  .wantErr = "storage: invalid Content-Range \"\""},
        ParseCase{.name = "PartialBadStart", .status = 206, .headers = {{"Content-Range", "bytes x-4/5"}},
                  .wantErr = "storage: invalid Content-Range \"bytes x-4/5\": strconv.ParseInt: parsing \"x\": "
                             "invalid syntax"},
        ParseCase{.name = "BadMetageneration", .headers = {{"X-Hlvn-Metageneration", "seven"}},
                  .wantErr = "strconv.ParseInt: parsing \"seven\": invalid syntax"},
        ParseCase{.name = "RFC850Date", .headers = {{"Last-Modified", "Sunday, 06-Nov-94 08:49:37 GMT"}}},
        ParseCase{.name = "AsctimeDate", .headers = {{"Last-Modified", "Sun Nov  6 08:49:37 1994"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A date that cannot be parsed fails the whole read instead of leaving the time unset. Only the
// failure is checked, not its text. The null reopen function does no harm, as parsing does not
// call it.
TEST(ReadResponse, BadLastModifiedIsAnError) {
  http::Response res;
  res.status_code = 200;
  res.header.Set("Last-Modified", "yesterday");
  res.body = std::make_unique<http::StringBody>("");
  EXPECT_FALSE(parseReadResponse(std::move(res), {}, nullptr));
}

}  // namespace
}  // namespace cloud::storage::internal
