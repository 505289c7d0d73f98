/*
 * Pins down how a host name splits into byte spans, what the accessors read from those spans, and
 * how each kind of failure is worded. Table-driven cases fold an accessor's value or its error
 * into one string, so a single expected column covers both outcomes. Texts that depend on the
 * deployment are taken from deployment::Get() instead of being spelled out. The last test changes
 * process-wide state, the suffix reporter, and has to put it back.
 */
#include "host/prodhostname/prodhostname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/status/errors.h"
#include "host/deployment/deployment.h"

namespace host::prodhostname {
namespace {

base::status::Code ProdHostnameCode(const base::Error& err) { return base::status::FromError(err).first.CanonicalCode(); }

// The text an accessor gives, or "<code>: <error text>" when it fails.
template <class R>
std::string ProdHostnameOutcome(const R& result) {
  if (result) return *result;
  // The leading number is added here; the rest, such as "generic::not_found: ...", is the error's
  // own message.
  return std::to_string(ProdHostnameCode(result.error())) + ": " + result.error().message();
}

std::string ProdHostnameNotFound(const std::string& component, const std::string& name) {
  return "5: generic::not_found: requested component \"" + component + "\" not found in hostname: \"" + name + "\"";
}

TEST(ProdHostnameTest, SpansAndAccessorsOfParsedNames) {
  const std::string default_domain = deployment::Get().default_production_domain;
  const struct {
    std::string name;
    // Spans are half-open byte offsets. In "ABCD12-V4.Zone.Example:8080" the number is {4, 6}, the
    // suffix {6, 9} with its "-", the domain {9, 22} with its "." and the port {22, 27} with its
    // ":". A missing suffix is an empty span at the number's end, while a missing domain or port
    // stays {0, 0}.
    Spans spans;  // machine, host, cluster, number, suffix, domain, port
    std::string cluster, suffix, domain, without_ip_version;
  } cases[] = {
      {"abc12", {{0, 5}, {0, 5}, {0, 3}, {3, 5}, {5, 5}, {}, {}}, "abc", ProdHostnameNotFound("suffix", "abc12"), default_domain,
       "abc12"},
      {"ABCD12-V4.Zone.Example:8080",
       {{0, 6}, {0, 9}, {0, 3}, {4, 6}, {6, 9}, {9, 22}, {22, 27}},
       "abc",
       "-v4",
       "zone.example",
       "abcd12.zone.example:8080"},
      {"abcdef-gh12x", {{0, 11}, {0, 12}, {0, 6}, {9, 11}, {11, 12}, {}, {}}, "abcdef", "x", default_domain,
       "abcdef-gh12x"},
      {"abc12.", {{0, 5}, {0, 5}, {0, 3}, {3, 5}, {5, 5}, {5, 6}, {}}, "abc", ProdHostnameNotFound("suffix", "abc12."),
       ProdHostnameNotFound("domain", "abc12."), "abc12."},
      // A number of one 0 ends the number; a port may be 0.
      {"abc0-v6:0", {{0, 4}, {0, 7}, {0, 3}, {3, 4}, {4, 7}, {}, {7, 9}}, "abc", "-v6", default_domain, "abc0:0"},
      // The IP-version marker counts only at the suffix's end, not in the domain.
      {"abcd1.x-v4", {{0, 5}, {0, 5}, {0, 3}, {4, 5}, {5, 5}, {5, 10}, {}}, "abc", ProdHostnameNotFound("suffix", "abcd1.x-v4"),
       "x-v4", "abcd1.x-v4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProdHostname h = NewProdHostname(c.name);
    ASSERT_FALSE(h.err()) << h.err().message();
    // The name keeps its spelling; lower case appears only in what the accessors give.
    EXPECT_EQ(h.name(), c.name);
    EXPECT_EQ(h.spans(), c.spans);
    EXPECT_EQ(ProdHostnameOutcome(h.Cluster()), c.cluster);
    EXPECT_EQ(ProdHostnameOutcome(h.Suffix()), c.suffix);
    EXPECT_EQ(ProdHostnameOutcome(h.Domain()), c.domain);
    EXPECT_EQ(ProdHostnameOutcome(h.WithoutIPVersion()), c.without_ip_version);
  }
}

TEST(ProdHostnameTest, NamesThatDoNotParse) {
  const struct {
    std::string name;
    // The offset is where the text stops being the start of some valid name. Nine letters could
    // still go on to a "-", so "abcdefghi12" fails at its first digit, 9. An offset equal to the
    // length, as for "abc12:", means that the text ended too early.
    int offset;
  } cases[] = {
      {"abcdefghi12", 9},  // nine letters allow no number
      {"ab12", 2},
      {"abc012", 4},       // leading zero
      {"abc12:", 6},       // a port needs a digit
      {"abcdefghijk-a1", 10},
      {"", 0},
      {"abc12 ", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = Parse(c.name);
    ASSERT_FALSE(parsed);
    const auto* detail = base::As<ParseError>(parsed.error());
    // Ends the test before the null pointer would be dereferenced below.
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->offset, c.offset);
    EXPECT_EQ(parsed.error().message(), "parse error at offset " + std::to_string(c.offset));

    const ProdHostname h = NewProdHostname(c.name);
    const std::string invalid = "3: generic::invalid_argument: not a valid prod hostname (" +
                                deployment::Get().host_naming_document + "): \"" + c.name +
                                "\": parse error at offset " + std::to_string(c.offset);
    EXPECT_EQ(ProdHostnameOutcome(h.Cluster()), invalid);
    EXPECT_EQ(ProdHostnameOutcome(h.WithoutIPVersion()), invalid);
    // Suffix and Domain answer NOT_FOUND instead of passing on the stored parse error, and Domain
    // does not fall back to the default domain here.
    EXPECT_EQ(ProdHostnameOutcome(h.Suffix()), ProdHostnameNotFound("suffix", c.name));
    EXPECT_EQ(ProdHostnameOutcome(h.Domain()), ProdHostnameNotFound("domain", c.name));
    EXPECT_EQ(h.spans(), Spans{});
    // The recogniser's error stays recognisable inside the status error.
    EXPECT_NE(base::As<ParseError>(h.err()), nullptr);
    EXPECT_TRUE(base::Is(h.err(), base::status::ErrInvalidArgument()));
  }
}

TEST(ProdHostnameTest, LengthLimit) {
  std::string longest = "abc1.";
  // Padding the domain with letters keeps the name grammatical at any length, so one byte more can
  // fail only because of the limit.
  longest.resize(kMaxNameLength, 'a');
  EXPECT_TRUE(Parse(longest));
  const std::string too_long = longest + "a";
  const auto parsed = Parse(too_long);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(base::Is(parsed.error(), kErrInputTooBig));
  EXPECT_EQ(parsed.error().message(), "input too big");
  // Refused before any scan: a 32768-byte text that fails at its first byte says the same.
  EXPECT_EQ(Parse(std::string(kMaxNameLength + 1, '!')).error().message(), "input too big");
}

TEST(ProdHostnameTest, UnbuiltValue) {
  const ProdHostname h;
  EXPECT_FALSE(h.err());
  // With no stored error the empty domain span means the default domain, unlike a failed parse of
  // "", which gives NOT_FOUND.
  EXPECT_EQ(ProdHostnameOutcome(h.Domain()), deployment::Get().default_production_domain);
  EXPECT_EQ(ProdHostnameOutcome(h.WithoutIPVersion()), "");
  const auto cluster = h.Cluster();
  ASSERT_FALSE(cluster);
  EXPECT_EQ(ProdHostnameCode(cluster.error()), base::status::kInvalidArgument);
  EXPECT_TRUE(cluster.error().message().ends_with(": \"\": unable to get cluster")) << cluster.error().message();
}

TEST(ProdHostnameTest, UTSSuffixesReachTheReporter) {
  const struct {
    const char* suffix;
    // The "u" must be lower case though the digits may be of either case. The last case has the
    // right length, six, but lacks the "-".
    bool uts;
  } cases[] = {
      {"-u0a1F", true},
      {"-u0a1", false},
      {"-U0a1F", false},
      {"-u0a1G", false},
      {"-0123456789abcdefABCDEF0123456789", true},
      {"-0123456789abcdefABCDEF012345678", false},
      {"-0123456789abcdefABCDEF012345678g", false},
      {"u0a1F0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUTSSuffix(c.suffix), c.uts) << c.suffix;

  struct Recorder : SuffixReporter {
    std::vector<std::string> names;
    // Copies the text, since the view need not outlive the call.
    void Report(std::string_view name) override { names.emplace_back(name); }
  } recorder;
  NewProdHostname("abc1-u0a1F");  // no reporter installed: nothing to tell
  SetSuffixReporter(&recorder);
  // The report carries the whole name, domain and port included, not just the suffix.
  NewProdHostname("abc1-u0a1F.zone:80");
  NewProdHostname("abc1-u0a1");
  NewProdHostname("ab1-u0a1F");  // not a production host name
  // The recorder is local to this test, so leaving it installed would let later parses call a
  // destroyed object.
  SetSuffixReporter(nullptr);
  NewProdHostname("abc2-u0a1F");
  EXPECT_EQ(recorder.names, std::vector<std::string>{"abc1-u0a1F.zone:80"});
}

}  // namespace
}  // namespace host::prodhostname
