/*
 * Checks the names and the strict parse of event types, and the text form of GUIDs.
 */
#include "attestation/internal/event_type.h"

#include <gtest/gtest.h>

#include "attestation/event_type.h"
#include "attestation/internal/efi_guid.h"

namespace attestation::internal {
namespace {

TEST(UEFIEventTypeTest, ParseAndNames) {
  ASSERT_TRUE(UntrustedParseEventType(0x80000010));
  EXPECT_EQ(UntrustedParseEventType(0x80000010)->String(), "EFI H-CRTM Event");
  // One past the known code 0x80000010, so it has no row.
  auto bad = UntrustedParseEventType(0x80000011);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown event type 0x80000011");
  EXPECT_EQ(EventType{0x10}.String(), "Non-HostConfig");
  EXPECT_EQ(EventType{0x1234}.String(), "EventType(0x1234)");
  // The public EventType pads an unknown code to eight digits; the internal one above does not.
  EXPECT_EQ(attestation::EventType{0x1234}.String(), "EventType(0x00001234)");
}

TEST(EFIGUIDTest, TextForm) {
  EXPECT_EQ(kCertX509GUID.String(), "a5c059a1-94e4-4aa7-87b5-ab155c2bf072");
  // Small field values show that each group keeps its leading zeros.
  EXPECT_EQ(EFIGUID({0x0b6e5233, 0x0a5c, 0x04c9, {0x04, 0x07, 0, 0, 0, 0, 0, 0x0d}}).String(),
            "0b6e5233-0a5c-04c9-0407-00000000000d");
}

}  // namespace
}  // namespace attestation::internal
