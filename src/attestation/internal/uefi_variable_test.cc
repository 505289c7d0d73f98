/*
 * Checks the parsing of UEFI variables, the decoding of their names and the shim exception for
 * authority events. Valid input comes from the VariableData helper, and headers with false lengths
 * from Header. Errors are compared by their full text, which also shows which check refused the
 * input.
 */
#include "attestation/internal/uefi_variable.h"

#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "attestation/testing/uefi_builder.h"

namespace attestation::internal {
namespace {

using testing::PutU32;
using testing::VariableData;

// A variable header declaring these lengths, followed by `rest`.
base::Bytes Header(std::uint64_t name_len, std::uint64_t data_len, std::size_t rest) {
  // The vendor GUID is left zero, as the length checks do not depend on it.
  base::Bytes out(16, 0);
  // Each 64-bit length is written as two 32-bit halves, the low one first, to match the
  // little-endian read.
  PutU32(out, static_cast<std::uint32_t>(name_len));
  PutU32(out, static_cast<std::uint32_t>(name_len >> 32));
  PutU32(out, static_cast<std::uint32_t>(data_len));
  PutU32(out, static_cast<std::uint32_t>(data_len >> 32));
  testing::PutBytes(out, base::Bytes(rest, 0));
  return out;
}

TEST(UEFIVariableDataTest, Parses) {
  base::Bytes data = VariableData(testing::kGlobalVariableGUID, u"SecureBoot", base::Bytes{1});
  data.push_back(0xEE);  // ignored
  auto v = ParseUEFIVariableData(data);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Header.VariableName, testing::kGlobalVariableGUID);
  EXPECT_EQ(v->DecodedName(), "SecureBoot");
  EXPECT_EQ(v->VariableData, base::Bytes{1});

  // The literal is split because the b would otherwise be taken as another hex digit of \xD800.
  // The lone surrogate becomes U+FFFD without swallowing the b, and the pair after it becomes one
  // character.
  auto odd = ParseUEFIVariableData(VariableData(kShimVendorGUID, u"a\xD800" u"b\xD83D\xDE00", {}));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->DecodedName(), "a\uFFFDb\U0001F600");
}

TEST(UEFIVariableDataTest, Errors) {
  struct Case {
    std::string name;
    base::Bytes data;
    std::string want;
  };
  // Lengths of names count 16-bit units: 3 units need 6 bytes, and 5 are there. In the last case a
  // name of 1 unit takes 2 of the 11 bytes, which leaves 9 for data declared as 10. The huge name
  // would wrap if doubled, so the limit has to refuse it first.
  const Case cases[] = {
      {"empty", {}, "EOF"},
      // Cut after the GUID, after the name length, one byte short: all inside the header.
      {"header of 16 bytes", base::Bytes(16, 0), "unexpected EOF"},
      {"header of 24 bytes", base::Bytes(24, 0), "unexpected EOF"},
      {"header of 31 bytes", base::Bytes(31, 0), "unexpected EOF"},
      {"name too long", Header(2049, 0, 0), "unicode name too long: 2049 > 2048"},
      {"huge name", Header(~0ull, 0, 0), "unicode name too long: 18446744073709551615 > 2048"},
      {"name past the data", Header(3, 0, 5),
       "unicode name length (6 bytes) larger than remaining capacity (5 bytes)"},
      {"data too long", Header(1, 1048577, 2), "variable data too long: 1048577 > 1048576"},
      {"data past the end", Header(1, 10, 11),
       "variable data length (10 bytes) larger than remaining capacity (9 bytes)"},
  };
  for (const Case& c : cases) {
    auto v = ParseUEFIVariableData(c.data);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().message(), c.want) << c.name;
  }
}

TEST(UEFIVariableAuthorityTest, ShimVariablesCarryNoCertificates) {
  for (std::u16string_view name : {u"SbatLevel", u"MokListTrusted"}) {
    // Three bytes are too short for a signature, so success shows that the data was not parsed.
    auto v = ParseUEFIVariableData(VariableData(kShimVendorGUID, name, base::Bytes(3, 9)));
    ASSERT_TRUE(v);
    auto certs = ParseUEFIVariableAuthority(*v);
    ASSERT_TRUE(certs) << certs.error().message();
    EXPECT_TRUE(certs->certs.empty());
  }
  // With another vendor GUID the name SbatLevel has no special meaning, and the same 3 bytes fail
  // as a signature.
  auto other = ParseUEFIVariableData(VariableData(testing::kGlobalVariableGUID, u"SbatLevel", base::Bytes(3, 9)));
  ASSERT_TRUE(other);
  auto certs = ParseUEFIVariableAuthority(*other);
  ASSERT_FALSE(certs);
  EXPECT_EQ(certs.error().message(), "invalid signature: buffer smaller than header (3 < 16)");
}

}  // namespace
}  // namespace attestation::internal
