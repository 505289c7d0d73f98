/*
 * Checks the number and text forms of addresses, mostly on input parsed by iptools::ParseIP, with
 * raw byte arrays for lengths that no text produces.
 */
#include "host/ipaddress/ipaddress.h"

#include <gtest/gtest.h>

#include "host/iptools/iptools.h"

namespace host::ipaddress {
namespace {

TEST(IPAddressTest, ToUint32) {
  const struct {
    const char* text;
    // Signed and 64 bits wide, so that -1 can stand beside 4294967295.
    std::int64_t want;  // -1: refused
  } cases[] = {
      {"192.168.1.2", 3232235778},
      {"::ffff:10.0.0.1", 167772161},
      {"0.0.0.0", 0},
      {"255.255.255.255", 4294967295},
      {"::1", -1},
      {"::ffff:0:a00:1", -1},  // IPv4-translated, not IPv4-mapped
      {"2001:db8::1", -1},
  };
  for (const auto& c : cases) {
    const auto ip = iptools::ParseIP(c.text);
    ASSERT_TRUE(ip) << c.text;
    const auto got = ToUint32(*ip);
    if (c.want < 0) {
      ASSERT_FALSE(got) << c.text;
      // The message holds the address as ToString writes it, so a refused case must be spelled in
      // its shortest form to match.
      EXPECT_EQ(got.error().message(), std::string("ipaddress.ToUint32: non-IPv4 address ") + c.text);
    } else {
      EXPECT_EQ(got.value_or(0), c.want) << c.text;
    }
  }
  const std::uint8_t four[] = {10, 0, 0, 1};
  EXPECT_EQ(ToUint32(four).value_or(0), 167772161u);
  const std::uint8_t five[] = {10, 0, 0, 1, 2};
  EXPECT_EQ(ToUint32(five).error().message(), "ipaddress.ToUint32: non-IPv4 address ?0a00000102");
}

TEST(IPAddressTest, TextForms) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2001:0DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::", "::"},
      {"10.1.2.3", "10.1.2.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToString(iptools::To16(iptools::ParseIP(c.in).value()).value()), c.out) << c.in;
  }
  EXPECT_EQ(ToString({}), "<nil>");
}

}  // namespace
}  // namespace host::ipaddress
