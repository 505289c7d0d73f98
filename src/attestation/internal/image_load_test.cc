/*
 * Checks image load events and the split of their device paths. Errors in the event header are
 * expected from ParseEFIImageLoad, and errors in a node only from DevicePath.
 */
#include "attestation/internal/image_load.h"

#include <gtest/gtest.h>

#include "attestation/testing/log_builder.h"
#include "attestation/testing/uefi_builder.h"

namespace attestation::internal {
namespace {

using testing::DevicePathNode;
using testing::ImageLoad;

TEST(EFIImageLoadTest, DevicePathStopsAtTheEndNode) {
  base::Bytes path = DevicePathNode(1, 1, base::Bytes{0, 0x1c});
  testing::PutBytes(path, DevicePathNode(0x7F, 0xFF, {}));
  // Read as a node, these bytes would declare a length of 65535 and fail, so success shows that
  // the walk stopped before them.
  testing::PutBytes(path, base::Bytes{4, 8, 0xFF, 0xFF});  // never read
  auto load = ParseEFIImageLoad(ImageLoad(path));
  ASSERT_TRUE(load) << load.error().message();
  EXPECT_EQ(load->Header.LoadAddr, 0x1000u);
  auto elements = load->DevicePath();
  ASSERT_TRUE(elements) << elements.error().message();
  ASSERT_EQ(elements->size(), 1u);
  EXPECT_EQ((*elements)[0].Type, EFIDeviceType::kHardware);
  EXPECT_EQ((*elements)[0].Subtype, 1);
  EXPECT_EQ((*elements)[0].Data, (base::Bytes{0, 0x1c}));
  // Without an end node the path just ends.
  auto open = ParseEFIImageLoad(ImageLoad(DevicePathNode(4, 1, base::Bytes(3, 0))));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->DevicePath()->size(), 1u);
}

TEST(EFIImageLoadTest, Errors) {
  // DevicePathLen follows three 64-bit fields, so it starts at byte 24, low byte first: 0x01 and
  // 0x08 give 1 + 8 * 256 = 2049.
  base::Bytes long_path = ImageLoad({});
  long_path[24] = 0x01;  // DevicePathLen 2049
  long_path[25] = 0x08;
  // The path has 8 bytes, but its length is then set to 9.
  base::Bytes past = ImageLoad(base::Bytes(8, 0));
  past[24] = 9;
  EXPECT_EQ(ParseEFIImageLoad(long_path).error().message(), "device path structure too long: 2049 > 2048");
  EXPECT_EQ(ParseEFIImageLoad(past).error().message(),
            "device path structure size (9 bytes) larger than remaining capacity (8 bytes)");
  EXPECT_EQ(ParseEFIImageLoad(base::Bytes(31, 0)).error().message(), "unexpected EOF");

  struct Case {
    std::string name;
    base::Bytes path;
    std::string want;
  };
  // A field with no byte left gives "EOF", and one cut in the middle gives "unexpected EOF". In
  // the last case a length of 10 less the 4-byte head asks for 6 bytes where 1 is left.
  const Case cases[] = {
      {"cut subtype", {1}, "reading subtype: EOF"},
      {"cut length", {1, 1, 4}, "reading data len: unexpected EOF"},
      {"too short", {1, 1, 3, 0}, "device path data too short: 3 < 4"},
      {"too long", {1, 1, 0x01, 0x08}, "device path data too long: 2049 > 2048"},
      {"past the path", {1, 1, 10, 0, 1}, "device path element data (6 bytes) larger than remaining capacity (1 bytes)"},
  };
  for (const Case& c : cases) {
    auto load = ParseEFIImageLoad(ImageLoad(c.path));
    // The event itself parses, since its path is not looked into yet.
    ASSERT_TRUE(load) << c.name;
    auto elements = load->DevicePath();
    ASSERT_FALSE(elements) << c.name;
    EXPECT_EQ(elements.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace attestation::internal
