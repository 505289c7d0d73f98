/*
 * Checks the keys and parsers on fixed examples, then the prefix property itself on random pairs
 * of addresses. The table of networks runs through ParseIPNetToEncodedString, covering parsing,
 * masking and cutting together. Masks that no "address/length" text can express are built by hand
 * as IPNet values.
 */
#include "host/iptools/iptools.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <random>
#include <string>

#include "base/format.h"
#include "base/os/socket.h"
#include "base/status/errors.h"

namespace host::iptools {
namespace {

std::string Bits(std::string_view version, std::string_view bits) { return std::string(version) + std::string(bits); }

std::string Zeros(std::size_t n) { return std::string(n, '0'); }

base::Bytes AddressOf(std::string_view text) {
  // A text that does not parse is reported and yields empty bytes, so the caller goes on without
  // reading an empty optional.
  auto ip = ParseIP(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(base::Bytes());
}

TEST(IptoolsEncodeTest, AddressKeys) {
  // Ten is 00001010; 23 zeros and a one fill the other 24 bits.
  const std::string ten_one = Bits("4", "00001010" + Zeros(23) + "1");
  EXPECT_EQ(IPEncodedString(AddressOf("10.0.0.1")).value(), ten_one);
  EXPECT_EQ(IPEncodedString(AddressOf("::ffff:10.0.0.1")).value(), ten_one);
  EXPECT_EQ(IPEncodedString(AddressOf("::1")).value(), Bits("6", Zeros(127) + "1"));
  EXPECT_EQ(IPEncodedString(AddressOf("ffff::")).value(), Bits("6", std::string(16, '1') + Zeros(112)));
  // Only a full ::ffff: prefix makes an address IPv4.
  EXPECT_EQ(IPEncodedString(AddressOf("::fffe:10.0.0.1")).value().size(), 129u);
}

TEST(IptoolsEncodeTest, AddressesOfOtherLengthsGiveTheSharedInvalidAddressError) {
  // Lengths on both sides of 4 and 16, and none at all.
  for (std::size_t size : {0, 3, 5, 15, 17}) {
    const base::Bytes ip(size, 1);
    auto key = IPEncodedString(ip);
    ASSERT_FALSE(key.has_value()) << size;
    EXPECT_EQ(key.error(), ErrInvalidAddress());
    EXPECT_EQ(key.error().message(), "generic::invalid_argument: invalid address");
    EXPECT_TRUE(base::status::ErrorIs(key.error(), base::status::ErrInvalidArgument()));
  }
}

struct NetworkCase {
  std::string text;
  std::string key;  // empty: the invalid-address error
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its text instead
// of dumping the struct's bytes.
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.text; }

class IptoolsNetworkTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(IptoolsNetworkTest, ParsesNetworksIntoKeys) {
  const NetworkCase& c = GetParam();
  auto key = ParseIPNetToEncodedString(c.text);
  // Even a network of length 0 has a one-character key, so an empty string is free to mark a
  // refusal.
  if (c.key.empty()) {
    ASSERT_FALSE(key.has_value()) << *key;
    EXPECT_EQ(key.error(), ErrInvalidAddress());
  } else {
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(*key, c.key);
  }
}

// The cases with a NUL give their length explicitly, because a std::string built from a plain
// literal would stop at the first NUL. The /33 and /129 cases are one past the longest prefix of
// their family.
INSTANTIATE_TEST_SUITE_P(
    Cases, IptoolsNetworkTest,
    ::testing::Values(NetworkCase{"10.0.0.0/8", "400001010"},
                      NetworkCase{"10.1.2.3/8", "400001010"},  // host bits are cleared
                      NetworkCase{"0.0.0.0/0", "4"},
                      NetworkCase{"10.0.0.1/32", Bits("4", "00001010" + Zeros(23) + "1")},
                      NetworkCase{"2001:db8::/32", Bits("6", "00100000000000010000110110111000")},
                      NetworkCase{"::/0", "6"},
                      NetworkCase{"::1/128", Bits("6", Zeros(127) + "1")},
                      NetworkCase{"::ffff:10.0.0.0/8", "600000000"},  // the /8 clears the mapping
                      NetworkCase{"10.0.0.0/33", ""},
                      NetworkCase{"::/129", ""},
                      // An IPv4-mapped address keys as IPv4: 104 bits do not fit its 32.
                      NetworkCase{"::ffff:10.0.0.0/104", ""},
                      NetworkCase{"10.0.0.0", ""},
                      NetworkCase{"10.0.0.0/", ""},
                      NetworkCase{"10.0.0.0/+8", ""},
                      NetworkCase{"10.0.0.0/8/8", ""},
                      NetworkCase{"10.0.0/8", ""},
                      NetworkCase{"host.example/8", ""},
                      NetworkCase{"fe80::1%eth0/64", ""},
                      // A NUL does not end the text: what precedes it is no network on its own.
                      NetworkCase{std::string("10.0.0.0\0junk/8", 15), ""},
                      NetworkCase{std::string("10.0.0.0/8\0", 11), ""}));

TEST(IptoolsParseTest, ATextHoldingANulIsNoAddress) {
  // The first two texts hold a valid address before the NUL, so a parser that stopped there would
  // accept them.
  for (const std::string& text : {std::string("1.2.3.4\0evil", 12), std::string("::1\0", 4), std::string(1, '\0')}) {
    EXPECT_EQ(ParseIP(text), std::nullopt) << base::Quote(text);
  }
  EXPECT_EQ(ParseIP("1.2.3.4"), (base::Bytes{1, 2, 3, 4}));
}

TEST(IptoolsNetworkEncodeTest, ANonContiguousMaskCountsAsLengthZero) {
  // The third byte has one bits after a zero byte, so the length is 0 rather than 8 and the key
  // matches every IPv4 address.
  IPNet net{AddressOf("10.0.0.0"), {0xff, 0x00, 0xff, 0x00}};
  EXPECT_EQ(IPNetEncodedString(net).value(), "4");
  EXPECT_EQ(PrefixLength(net.mask), 0);
  net.mask = {0xff, 0xf0, 0x00, 0x00};
  // Twelve mask bits: the eight of 10, then four zeros from the next byte.
  EXPECT_EQ(IPNetEncodedString(net).value(), "400001010" "0000");
  EXPECT_EQ(PrefixLength(base::Bytes{0xff, 0xe8, 0, 0}), 0);
  EXPECT_EQ(PrefixLength(base::Bytes(16, 0xff)), 128);
  EXPECT_EQ(IPNetEncodedString(IPNet{base::Bytes(5, 0), base::Bytes(5, 0)}).error(), ErrInvalidAddress());
}

// What makes the keys useful: a network's key is a prefix of the key of every address inside it
// and of no address outside it.
TEST(IptoolsNetworkEncodeTest, ANetworksKeyPrefixesExactlyTheKeysOfItsAddresses) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const bool v4 = i % 2 == 0;
    base::Bytes ip(v4 ? 4 : 16), other(ip.size());
    for (auto& b : ip) b = static_cast<std::uint8_t>(rng());
    for (auto& b : other) b = static_cast<std::uint8_t>(rng());
    // The added 1 makes the full length possible: 0 to 32 for IPv4, 0 to 128 for IPv6.
    const int length = static_cast<int>(rng() % (8 * ip.size() + 1));
    // `other` shares exactly the first `shared` bits with `ip`.
    const int shared = static_cast<int>(rng() % (8 * ip.size() + 1));
    // Bits below shared are copied from ip, the bit at shared is made to differ, and later bits
    // stay random. When shared is the full width no bit is flipped and the two addresses are
    // equal.
    for (int bit = 0; bit < static_cast<int>(8 * ip.size()); ++bit) {
      const auto byte = static_cast<std::size_t>(bit / 8);
      const auto m = static_cast<std::uint8_t>(0x80u >> (bit % 8));
      // The byte of other with the one bit under m taken from ip.
      const auto same = static_cast<std::uint8_t>((other[byte] & ~m) | (ip[byte] & m));
      if (bit < shared) other[byte] = same;
      if (bit == shared) other[byte] = static_cast<std::uint8_t>(same ^ m);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s/%d", base::os::FormatIP(ip).c_str(), length);
    auto net_key = ParseIPNetToEncodedString(text);
    auto other_key = IPEncodedString(other);
    ASSERT_TRUE(net_key && other_key) << text;
    // A random IPv6 address could turn out to be IPv4-mapped and be keyed as IPv4, where the
    // comparison with an IPv6 network's key does not hold.
    if (v4 || !other_key->starts_with("4")) {
      // The network contains other exactly when they agree on all length bits: for a /8, sharing 8
      // bits is inside and sharing 7 is outside.
      EXPECT_EQ(other_key->starts_with(*net_key), shared >= length) << text;
    }
  }
}

}  // namespace
}  // namespace host::iptools
