/*
 * Checks the built-in masks against the bytes protoc encodes from their text form, and checks that
 * a truncated record comes back as an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/format.h"
#include "base/testutil/child.h"
#include "privacy/bitfieldmasksloader/bitfieldmasksloader.h"

namespace privacy::bitfieldmasksloader {
namespace {

TEST(BitfieldMasksTest, TheBuiltInRecordHoldsTheTwoMasks) {
  const std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  const base::testutil::ChildRun encoded = base::testutil::RunChild(
      {"protoc", "-I" + src, "--encode=privacy.context.BitfieldMasks", "privacy/proto/privacy_context.proto"}, {}, {},
      R"(maybe_apply_defaults_logical_or_mask: "\x00\x10\x70\xa0\x33" request_level_propagation_mask: "\x00\x00\x00\x06")");
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  EXPECT_EQ(Masks().SerializeAsString(), encoded.out);
  // Pins the encoding itself: 0a 05 opens field 1 with five bytes, 12 04 opens field 2 with four.
  EXPECT_EQ(base::HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(encoded.out.data()), encoded.out.size())),
            "0a05001070a033120400000006");
}

TEST(BitfieldMasksTest, ARecordCutShortDoesNotRead) {
  // Tag 0x0a and length 5 promise five bytes, but two follow. The explicit size 4 keeps the zero
  // byte inside the string.
  const base::Result<BitfieldMasks> parsed = ParseMasks(std::string("\x0a\x05\x00\x10", 4));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), "invalid wire-format data");
}

}  // namespace
}  // namespace privacy::bitfieldmasksloader
