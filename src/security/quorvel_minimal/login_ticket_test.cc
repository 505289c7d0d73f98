/*
 * Tests ParseLoginTicket on both ticket forms: field mapping, group and time edges, refusals and
 * their error texts, a missing verifier, and partner domains. A ScopedTicketSigner makes signed
 * tickets and, while it lives, supplies the process-wide verifier that accepts them, so it has to
 * exist before a parse that should succeed. The tests share that verifier and the option's cell,
 * and rely on scoped objects to put both back.
 */
#include "security/quorvel_minimal/login_ticket.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/format.h"

#include "base/testutil/scoped_flag.h"
#include "host/deployment/deployment.h"
#include "security/quorvel_minimal/options.h"
#include "security/quorvel_minimal/testing/tickets.h"

namespace security::quorvel_minimal {
namespace {

using testing::ScopedTicketSigner;

// Read from the deployment, so expected values follow the same domain the parser compares against.
std::string Domain() { return host::deployment::Get().corporate_primary_domain; }

// Fields 0 to 8 of a text ticket for alice in the primary domain with these groups and time.
std::string TextFields(std::string_view groups, std::string_view time = "20240131235959") {
  return "2|alice|" + Domain() + "|mail|" + std::string(time) + "|password|KERBEROS|-7|" + std::string(groups);
}

// The result has the system clock's own resolution. Comparing it with a TimePoint converts both to
// the finer unit, which works near 2024 but not for the far years tested below.
std::chrono::system_clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return std::chrono::sys_days(std::chrono::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s);
}

TEST(LoginTicketTest, SignedTextTicketParses) {
  // The cell holds its default without this call; here the ticket is parsed with the option
  // declared as well.
  Init();
  ScopedTicketSigner signer;
  auto ticket = ParseLoginTicket(signer.TextTicket(TextFields("eng:-contractors::ops")));
  ASSERT_TRUE(ticket.has_value()) << base::ToString(ticket.error());
  EXPECT_EQ(ticket->Version, 2);
  EXPECT_EQ(ticket->User, "alice");
  EXPECT_EQ(ticket->Domain, Domain());
  EXPECT_EQ(ticket->Email, "alice@" + Domain());
  EXPECT_EQ(ticket->Service, "mail");
  EXPECT_EQ(ticket->AuthTime, Utc(2024, 1, 31, 23, 59, 59));
  EXPECT_EQ(ticket->AuthType, "password");
  EXPECT_EQ(ticket->AuthMethod, "KERBEROS");
  EXPECT_EQ(ticket->AuthLevel, -7);
  // "eng:-contractors::ops" splits into four names: the dash sends one to the other list and is
  // removed, and the empty name between the two colons stays a member.
  EXPECT_EQ(ticket->MemberGroups, (std::vector<std::string>{"eng", "", "ops"}));
  EXPECT_EQ(ticket->NonMemberGroups, (std::vector<std::string>{"contractors"}));
  EXPECT_EQ(ticket->Signature.Method, "ecdsa");
  EXPECT_EQ(ticket->Signature.KeyId, signer.key_id());
  EXPECT_FALSE(ticket->IsForHTTPS);
}

TEST(LoginTicketTest, GroupFieldEdges) {
  ScopedTicketSigner signer;
  // Splitting gives at least one part, so an empty field still yields one empty member. The dash
  // is stripped whatever follows it, so a lone "-" yields one empty non-member.
  struct Case {
    std::string groups;
    std::vector<std::string> members, non_members;
  } cases[] = {
      {"", {""}, {}},
      {"-", {}, {""}},
      {"a:-b:-", {"a"}, {"b", ""}},
  };
  for (const Case& c : cases) {
    auto ticket = ParseLoginTicket(signer.TextTicket(TextFields(c.groups)));
    ASSERT_TRUE(ticket.has_value()) << c.groups << ": " << base::ToString(ticket.error());
    EXPECT_EQ(ticket->MemberGroups, c.members) << c.groups;
    EXPECT_EQ(ticket->NonMemberGroups, c.non_members) << c.groups;
  }
}

TEST(LoginTicketTest, SignedMessageTicketParses) {
  ScopedTicketSigner signer;
  // Protobuf text format, which the signer encodes to wire form. The numbers and strings differ
  // from field to field, so a swapped assignment in the parser shows up.
  const std::string text = "user: 'bob@" + Domain() +
                           "' ulmira_id: 42 prod_ulmira_id: 43 service: 'wiki' is_for_https: true "
                           "group_member: 'eng' group_non_member: 'ops' auth_ts: 1706745599123 auth_level: 5 "
                           "creation_delta: 1500 key_id: '" + signer.key_id() +
                           "' extra { expired_pwd: true auth_type: 'sk' tarq_id: 'fp' dusi { dusi: 'd1' "
                           "timestamp_ms: 1000 } } agent_attributes { is_agent: true task_id: 't' }";
  auto ticket = ParseLoginTicket(signer.MessageTicket(text));
  ASSERT_TRUE(ticket.has_value()) << base::ToString(ticket.error());
  EXPECT_EQ(ticket->Version, 3);  // absent: the schema's default
  EXPECT_EQ(ticket->AuthMethod, "LDAP");
  EXPECT_EQ(ticket->User, "bob");
  EXPECT_EQ(ticket->Domain, Domain());
  EXPECT_EQ(ticket->Email, "bob@" + Domain());
  EXPECT_EQ(ticket->UlmiraID, 42);
  EXPECT_EQ(ticket->ProdUlmiraID, 43);
  EXPECT_EQ(ticket->Service, "wiki");
  EXPECT_TRUE(ticket->IsForHTTPS);
  EXPECT_EQ(ticket->MemberGroups, std::vector<std::string>{"eng"});
  EXPECT_EQ(ticket->NonMemberGroups, std::vector<std::string>{"ops"});
  // 1706745599123 ms is the instant used in the text ticket test plus 123 ms, so losing the
  // fraction of a second would fail here.
  EXPECT_EQ(ticket->AuthTime, Utc(2024, 1, 31, 23, 59, 59) + std::chrono::milliseconds(123));
  EXPECT_EQ(ticket->AuthLevel, 5);
  EXPECT_EQ(ticket->CreationDelta, std::chrono::milliseconds(1500));
  EXPECT_TRUE(ticket->PasswordExpired);
  EXPECT_EQ(ticket->AuthType, "sk");
  EXPECT_EQ(ticket->CertFP, "fp");
  EXPECT_EQ(ticket->Dusi, "d1");
  // timestamp_ms 1000 is one second after the epoch.
  EXPECT_EQ(ticket->DusiObtained, std::chrono::system_clock::time_point(std::chrono::seconds(1)));
  EXPECT_EQ(ticket->Signature.Method, "ecdsa");
  EXPECT_TRUE(ticket->AgentAttributes.is_agent());
}

// Times across the whole grammar, as the milliseconds since 1970 that callers log: the text
// form's first and last years, one beyond 2262 (where nanoseconds since 1970 end), and the message
// form's extreme int64 counts.
TEST(LoginTicketTest, TimesOverTheWholeGrammar) {
  ScopedTicketSigner signer;
  // Expected times are plain millisecond counts: year 0000 starts 719528 days before 1970, and
  // 719528 * 86400000 = 62167219200000. The year 1600 has a 29 February because it divides by 400.
  // Text tickets carry no dusi, so its time stays at 0.
  struct Case {
    std::string ticket;
    std::int64_t auth_ms, dusi_ms;
  } cases[] = {
      {signer.TextTicket(TextFields("eng", "00000101000000")), -62'167'219'200'000, 0},
      {signer.TextTicket(TextFields("eng", "99991231235959")), 253'402'300'799'000, 0},
      {signer.TextTicket(TextFields("eng", "23000101000000")), 10'413'792'000'000, 0},
      {signer.TextTicket(TextFields("eng", "16000229120000")), -11'670'955'200'000, 0},
      {signer.MessageTicket("user: 'bob@" + Domain() + "' key_id: '" + signer.key_id() +
                            "' auth_ts: 9223372036854775807 extra { dusi { timestamp_ms: -9223372036854775808 } }"),
       INT64_MAX, INT64_MIN},
      {signer.MessageTicket("user: 'bob@" + Domain() + "' key_id: '" + signer.key_id() +
                            "' auth_ts: -9223372036854775808 extra { dusi { timestamp_ms: 9223372036854775807 } }"),
       INT64_MIN, INT64_MAX},
  };
  for (const Case& c : cases) {
    auto ticket = ParseLoginTicket(c.ticket);
    ASSERT_TRUE(ticket.has_value()) << c.ticket << ": " << base::ToString(ticket.error());
    // Raw counts are compared rather than time points: where the system clock counts nanoseconds,
    // a comparison through its type would overflow for years beyond 2262.
    EXPECT_EQ(ticket->AuthTime.time_since_epoch().count(), c.auth_ms) << c.ticket;
    EXPECT_EQ(ticket->DusiObtained.time_since_epoch().count(), c.dusi_ms) << c.ticket;
  }
  // Each has 14 digits, so the length check passes and the range check decides: 29 February in a
  // common year, day 0, hour 24, and second 60, which means a leap second is refused too.
  for (const char* time : {"20230229000000", "20240100000000", "20240131240000", "20240131235960"}) {
    auto ticket = ParseLoginTicket(signer.TextTicket(TextFields("eng", time)));
    ASSERT_FALSE(ticket.has_value()) << time;
    EXPECT_EQ(ticket.error().message(),
              base::Sprintf("parsing time %q as \"YYYYMMDDhhmmss\": field out of range", time));
  }
}

TEST(LoginTicketTest, FailuresGiveNoTicket) {
  ScopedTicketSigner signer;
  const std::string good_text = signer.TextTicket(TextFields("eng"));
  std::string flipped = good_text;
  // Turns "mail" into "lail". The ticket stays well formed and in the primary domain, so the
  // signature check is what has to refuse it.
  flipped[flipped.find("|mail|") + 1] ^= 0x01;  // inside the signed fields
  const std::string good_message =
      signer.MessageTicket("user: 'bob@" + Domain() + "' key_id: '" + signer.key_id() + "'");
  std::string flipped_message = good_message;
  // The replacement is another valid Base64 character, so decoding succeeds with the third byte of
  // the body changed. Whether parsing, a field check or the signature then fails depends on that
  // byte, hence the empty expected prefix below.
  flipped_message[3] = flipped_message[3] == 'A' ? 'B' : 'A';
  // The handwritten tickets fail before any signature is checked. The ones for other domains are
  // properly signed, so the domain rule alone refuses them, and the last case is signed with the
  // right key but names an id the verifier does not hold.
  struct Case {
    std::string name, ticket, error_start;
  } cases[] = {
      {"eleven parts", "2|a|b|c|20240131235959|t|m|1|g|ecdsa|k", "ill-formatted SSO ticket, wanted 12 parts, got 11"},
      {"three parts", "a.b.c", "ill-formatted SSO ticket, wanted 2 parts, got 3"},
      {"bad version", "x|a|b|c|20240131235959|t|m|1|g|ecdsa|k|", "strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"thirteen-digit time", signer.TextTicket(TextFields("eng", "2024013123595")), "parsing time \"2024013123595\""},
      {"month 13", signer.TextTicket(TextFields("eng", "20241331235959")), "parsing time \"20241331235959\""},
      {"signature not base64", TextFields("g") + "|ecdsa|k|!!!!", "illegal base64 data"},
      {"other domain", signer.TextTicket("2|alice|partner.test|mail|20240131235959|t|m|1|g"),
       "unsupported 3rd party ticket domain: alice@partner.test"},
      {"message other domain",
       signer.MessageTicket("user: 'bob@partner.test' key_id: '" + signer.key_id() + "'"),
       "unsupported 3rd party ticket domain: bob@partner.test"},
      {"message no address", signer.MessageTicket("user: 'bob' key_id: '" + signer.key_id() + "'"),
       "wrong email address: \"bob\""},
      {"flipped signed byte", flipped, "crypto: "},
      {"flipped message byte", flipped_message, ""},
      {"unknown key id", signer.MessageTicket("user: 'bob@" + Domain() + "' key_id: 'other'"), "unknown key id"},
  };
  for (const Case& c : cases) {
    auto ticket = ParseLoginTicket(c.ticket);
    ASSERT_FALSE(ticket.has_value()) << c.name;
    // Compares a prefix, so a case can leave out the rest of the text; an empty error_start
    // accepts any message.
    EXPECT_TRUE(ticket.error().message().starts_with(c.error_start)) << c.name << ": " << ticket.error().message();
  }
  // The unaltered tickets parse under the same signer, which shows that the flipped ones failed
  // because of the changed character and not because of the setup.
  ASSERT_TRUE(ParseLoginTicket(good_text).has_value());
  ASSERT_TRUE(ParseLoginTicket(good_message).has_value());
}

TEST(LoginTicketTest, NoVerifierGivesNoTicket) {
  // Declared outside the block so that the tickets outlive the signer, whose destructor puts the
  // previous verifier back. The test counts on there having been none.
  std::string text, message;
  {
    ScopedTicketSigner signer;
    text = signer.TextTicket(TextFields("eng"));
    // The key id can be left out, as no verifier remains to look it up.
    message = signer.MessageTicket("user: 'bob@" + Domain() + "'");
  }
  // Both tickets are well formed and in the primary domain, so parsing gets as far as the
  // signature check before it fails.
  for (const std::string& ticket : {text, message}) {
    auto parsed = ParseLoginTicket(ticket);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "No global verifier set");
  }
}

TEST(LoginTicketTest, PartnerDomains) {
  // The flag set by name further down exists under that name only once this has declared it. The
  // call is repeated here so that the test can also run alone.
  Init();
  ScopedTicketSigner signer;
  const std::string text = signer.TextTicket("2|alice|partner.test|mail|20240131235959|t|m|1|g");
  const std::string message = signer.MessageTicket("user: 'bob@partner.test' key_id: '" + signer.key_id() + "'");
  auto enable = [](LoginTicketParseOptions& o) { o.thirdPartyDomainEnabled = true; };
  for (const std::string& ticket : {text, message}) {
    // Properly signed, but refused while the option is off.
    EXPECT_FALSE(ParseLoginTicket(ticket).has_value());
    // The callback changes the options of this call alone.
    auto by_option = ParseLoginTicket(ticket, {enable});
    ASSERT_TRUE(by_option.has_value()) << base::ToString(by_option.error());
    // User and Domain stay empty although the signature verifies; Email is left to name the user.
    EXPECT_EQ(by_option->User, "");
    EXPECT_EQ(by_option->Domain, "");
    EXPECT_TRUE(by_option->Email.ends_with("@partner.test"));
    // Has to come last in the loop body and end with it: the next round's first check expects the
    // option to be off again.
    base::testutil::ScopedFlag flag("quorvel_partner_domains", "true");
    EXPECT_TRUE(ParseLoginTicket(ticket).has_value());
  }
}

}  // namespace
}  // namespace security::quorvel_minimal
