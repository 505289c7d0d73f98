#include "base/hostport.h"

#include <gtest/gtest.h>

#include <string_view>

namespace base {
namespace {

TEST(SplitHostPortTest, SplitsAtTheLastColonAndRefusesMalformedTexts) {
  const struct {
    std::string_view text;
    bool ok;
    std::string_view host, port;
  } cases[] = {
      {"10.1.2.3:443", true, "10.1.2.3", "443"},
      {"host.example:https", true, "host.example", "https"},
      {"[::1]:80", true, "::1", "80"},
      {"[fe80::1%eth0]:8080", true, "fe80::1%eth0", "8080"},
      {"[]:1", true, "", "1"},
      {":80", true, "", "80"},
      {"host:", true, "host", ""},
      {"", false, "", ""},
      {"host", false, "", ""},
      {"::1", false, "", ""},       // a bare IPv6 address: its colons are not a port separator
      {"::1:443", false, "", ""},   // IPv6 needs its brackets before a port
      {"[::1]", false, "", ""},     // brackets without a port
      {"[::1]:a:b", false, "", ""},  // a colon after the brackets
      {"[a]b:1", false, "", ""},
      {"[[a]]:1", false, "", ""},
      {"a]:1", false, "", ""},
      {"[a:1", false, "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<HostPort> got = SplitHostPort(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace base
