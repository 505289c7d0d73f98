/*
 * Tests the checks, the classification and the loggable form of end-user credentials. Messages are
 * written in protobuf text format, parsed, wrapped in an EndUserCreds view and passed to the
 * function under test. The well-formedness cases compare whole error messages, so a change of
 * wording there breaks them. The loggable test fills one large message with marked secrets,
 * converts it once, then looks for the markers and compares the result with a complete expected
 * message.
 */
#include "security/creds/creds.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include "base/testutil/log_capture.h"
#include "host/deployment/deployment.h"
#include "security/quorvel_minimal/testing/tickets.h"

namespace security::creds {
namespace {

using credentials::EndUserCredentialsProto;

// A parse failure is reported with the offending text but does not stop the test, which goes on
// with whatever was parsed.
EndUserCredentialsProto CredsFromText(const std::string& text) {
  EndUserCredentialsProto proto;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &proto)) << text;
  return proto;
}

// An empty `error` means the credentials are accepted, because an OK error has an empty message.
// The pairs around each rule matter: two non-user kinds pass while two cookies fail, and a cookie
// with a role counts as two users. An asserted user with no assertion at all is accepted.
TEST(CredsWellFormedTest, Table) {
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"empty", "", ""},
      {"one cookie", "credential { type: ULMIRA_SID_COOKIE }", ""},
      {"two non-user kinds", "credential { type: SIMPLE_SECRET } credential { type: SERVICE_TOKEN }", ""},
      {"two cookies", "credential { type: ULMIRA_SID_COOKIE } credential { type: ULMIRA_SERVICE_COOKIE }",
       "creds: too many user authenticators: 2"},
      {"cookie and role", "credential { type: ULMIRA_SID_COOKIE } credential { type: QUEV_ROLE }",
       "creds: too many user authenticators: 2"},
      {"single user with user", "access_assertion: SINGLE_USER asserted_user { user { username: 'a' } }", ""},
      {"single user without", "access_assertion: SINGLE_USER",
       "creds: access_assertion = SINGLE_USER but asserted_user == nil"},
      {"all principals with user", "access_assertion: ALL_PRINCIPALS asserted_user { user { username: 'a' } }",
       "creds: access_assertion = ALL_PRINCIPALS but asserted_user = user { username: \"a\" }"},
      {"all principals", "access_assertion: ALL_PRINCIPALS", ""},
      {"anonymous with user", "access_assertion: ANONYMOUS asserted_user { user { username: 'a' } }",
       "creds: access_assertion = ANONYMOUS but asserted_user = user { username: \"a\" }"},
      {"unspecified with user", "asserted_user { user { username: 'a' } }", ""},
  };
  for (const Case& c : cases) {
    // The view keeps only a pointer, so the message needs a name and must live until WellFormed
    // returns.
    const EndUserCredentialsProto proto = CredsFromText(c.text);
    const EndUserCreds view(&proto);
    EXPECT_EQ(WellFormed(&view).message(), c.error) << c.name;
  }
  EXPECT_EQ(WellFormed(nullptr).message(), "nil EndUserCreds");
  // A view over a null message differs from a null view: it reads as empty credentials and passes.
  const EndUserCreds absent(nullptr);
  EXPECT_TRUE(WellFormed(&absent).ok());

  // Assertion 7 is new to this schema: it must fail, not read as UNSPECIFIED.
  EndUserCredentialsProto unknown;
  // Byte 0x18 is the tag of field 3 as a varint (3 << 3 | 0) and 0x07 is its value. The length is
  // passed explicitly so that exactly these two bytes are parsed. The number is kept among the
  // unknown fields, so WellFormed has to look there to find it.
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x18\x07", 2)));
  const EndUserCreds unknown_view(&unknown);
  EXPECT_EQ(WellFormed(&unknown_view).message(), "creds: unrecognized access_assertion: 7 (7)");
}

TEST(CredsUserTypeTest, FirstUserTypeKindInOrder) {
  // SIMPLE_SECRET is skipped as a non-user kind, and QUEV_ROLE wins over the cookie because it
  // stands earlier in the list.
  const EndUserCredentialsProto proto = CredsFromText(
      "credential { type: SIMPLE_SECRET } credential { type: QUEV_ROLE } credential { type: ULMIRA_SID_COOKIE }");
  EXPECT_EQ(UserType(EndUserCreds(&proto)), credentials::QUEV_ROLE);
  EXPECT_EQ(UserType(EndUserCreds(nullptr)), 0);
  for (int kind : {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 15, 16}) EXPECT_TRUE(IsUserType(kind)) << kind;
  // The list includes values that are no valid bit positions: shifting a 64-bit value by -1 or 64
  // is undefined in C++, so such kinds must be refused before a mask bit is tested.
  for (int kind : {0, 9, 11, 14, 17, 63, 64, -1}) EXPECT_FALSE(IsUserType(kind)) << kind;
}

// Every secret-bearing field holds a marker; the loggable form must hold none of them.
TEST(CredsLoggableTest, KeepsIdentifiersDropsSecrets) {
  quorvel_minimal::testing::ScopedTicketSigner signer;
  // The expected message further down shows how this text is read: 20240131235959 taken as UTC is
  // 1706745599 seconds, hence last_auth_time_ms 1706745599000, and of 'eng:-ops' only 'eng' is
  // reported as a member group. The LDAP part is not reported.
  const std::string ticket = signer.TextTicket("2|alice|" + host::deployment::Get().corporate_primary_domain +
                                               "|mail|20240131235959|pw|LDAP|4|eng:-ops");
  // Several user-type authenticators stand side by side here, which WellFormed would reject; the
  // loggable form must be available for such credentials too. The two cookies without a user ID
  // check what is left when there is nothing to report.
  EndUserCredentialsProto proto = CredsFromText(
      "credential { type: ULMIRA_SERVICE_COOKIE ulmira_service_cookie { service_id: 11 cookie: 'MARKER-COOKIE' "
      "ulmira_user_id: 12 } }"
      "credential { type: ULMIRA_SID_COOKIE ulmira_sid_cookie { sid: 'MARKER-SID' ssid: 'MARKER-SSID' "
      "ulmira_user_id: 13 } }"
      "credential { type: VELSUB_TOKEN velsub_request { http_method: 'GET' authorization_header: 'MARKER-AUTH' "
      "url: 'MARKER-URL' } }"
      "credential { type: DATA_ACCESS_TOKEN data_access_token { token: 'MARKER-DAT' } }"
      "credential { type: QUEV_ROLE quev_role { role_name: 'MARKER-ROLE' role_token: 'MARKER-ROLETOKEN' } }"
      "credential { type: SIMPLE_SECRET simple_secret { label { type: 4 } secret: 'MARKER-SECRET' } }"
      "credential { type: ULMIRA_SERVICE_COOKIE }"
      "credential { type: ULMIRA_SID_COOKIE ulmira_sid_cookie { sid: 'MARKER-SID2' } }"
      "asserted_user { user { username: 'carol' } } access_assertion: SINGLE_USER "
      "iam_attributes { token: 'MARKER-IAM' authority_selector: 'sel' } "
      "data_access_reason { issue_id: 77 } "
      "internal_access { preferred_approver { username: 'dave' } preferred_approver_rotation { name: 'rot' } "
      "approval_store { target: 'MARKER-STORE' } }");
  auto* ticket_auth = proto.add_credential();
  ticket_auth->set_type(credentials::INTERNAL_SSO_TICKET);
  ticket_auth->mutable_internal_sso_ticket()->set_internal_sso_ticket(ticket);
  auto* forged = proto.add_credential();
  forged->set_type(credentials::INTERNAL_SSO_TICKET);
  std::string bad_ticket = ticket;
  bad_ticket[2] = 'b';  // "alice" becomes "blice": the signature no longer holds
  forged->mutable_internal_sso_ticket()->set_internal_sso_ticket(bad_ticket);
  auto* authority = proto.MutableExtension(credentials::OriginalAuthority::end_user_creds_original_authority);
  // The doubled backslashes leave the escapes to the text parser. Bytes 08 01 decode as field 1
  // with value 1, which becomes `success: true`; a lone ff is a varint cut short, so that entry
  // fails to decode and causes the one warning expected below. The markers in the nested
  // credentials, the peer and the context hop sit in parts that LoggableAuthority does not copy.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "system_operation {} end_user_creds { iam_attributes { token: 'MARKER-NESTED' } } "
      "iam_authority_info: '\\x08\\x01' iam_authority_info: '\\xff' "
      "original_authority_end_user_creds { credential_origin: CREDENTIAL_ORIGIN_SERVICE } "
      "impersonated_originator { originator_authentication: ORIGINATOR_AUTHENTICATION_VERIFIED "
      "originator_creds { iam_attributes { token: 'MARKER-IMPERSONATED' } } } "
      "ostrel_info { ostrel_user: 'u' } outgoing_endpoint_info { service: 'S' } "
      "rpc_peer_ostrel_info { ostrel_user: 'MARKER-PEER' } "
      "forwarding_metadata { creation_function: FROM_EUC auto_forwarded: true security_context_state: "
      "SECURITY_CONTEXT_MISSING } from_context_info { ostrel_info { ostrel_user: 'MARKER-HOP' } }",
      authority));

  // Capturing starts just before the conversion, so the line count below covers LoggableProto and
  // not the setup.
  base::testutil::LogCapture log;
  const EndUserCreds view(&proto);
  const auto loggable = LoggableProto(&view);
  ASSERT_TRUE(loggable.has_value());
  const std::string bytes = loggable->SerializeAsString();
  const std::string text = loggable->DebugString();
  EXPECT_EQ(text.find("MARKER"), std::string::npos) << text;
  EXPECT_EQ(bytes.find("MARKER"), std::string::npos);
  // The ticket text holds no marker, so the part after its last '|' is searched for instead.
  EXPECT_EQ(text.find(ticket.substr(ticket.rfind('|') + 1)), std::string::npos);

  credentials::LoggableEndUserCredentialsProto want;
  // Entries keep their order and number, even where little remains. The role is reduced to its
  // type, without its name. A service cookie with no body still gets an empty loggable body, while
  // a SID cookie without a user ID gets none. The tampered ticket shows `parsable: false` and none
  // of the names it claims.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "loggable_credential { type: ULMIRA_SERVICE_COOKIE loggable_ulmira_service_cookie { service_id: 11 "
      "ulmira_user_id: 12 } }"
      "loggable_credential { type: ULMIRA_SID_COOKIE loggable_ulmira_sid_cookie { ulmira_user_id: 13 } }"
      "loggable_credential { type: VELSUB_TOKEN loggable_velsub_request { http_method: 'GET' } }"
      "loggable_credential { type: DATA_ACCESS_TOKEN loggable_data_access_token {} }"
      "loggable_credential { type: QUEV_ROLE }"
      "loggable_credential { type: SIMPLE_SECRET loggable_simple_secret { label { type: 4 } } }"
      "loggable_credential { type: ULMIRA_SERVICE_COOKIE loggable_ulmira_service_cookie {} }"
      "loggable_credential { type: ULMIRA_SID_COOKIE }"
      "loggable_credential { type: INTERNAL_SSO_TICKET loggable_internal_sso_ticket { parsable: true "
      "user: 'alice' domain: '" + host::deployment::Get().corporate_primary_domain +
      "' service_name: 'mail' last_auth_time_ms: 1706745599000 auth_type: 'pw' auth_level: 4 member_group: 'eng' } }"
      "loggable_credential { type: INTERNAL_SSO_TICKET loggable_internal_sso_ticket { parsable: false } }"
      "asserted_user { user { username: 'carol' } } access_assertion: SINGLE_USER "
      "data_access_reason { issue_id: 77 } iam_attributes { token_present: true authority_selector: 'sel' } "
      "internal_access { preferred_approver { username: 'dave' } preferred_approver_rotation { name: 'rot' } } "
      "[security.credentials.LoggableOriginalAuthority.loggable_end_user_creds_original_authority] { "
      "system_operation {} impersonated_originator { originator_authentication: ORIGINATOR_AUTHENTICATION_VERIFIED } "
      "iam_authority_info { success: true } ostrel_info { ostrel_user: 'u' } "
      "credential_origin: CREDENTIAL_ORIGIN_SERVICE outgoing_endpoint_info { service: 'S' method: '' } "
      "forwarding_metadata { creation_function: FROM_EUC forwarding_function: UNSPECIFIED_FORWARDING_FUNCTION "
      "language: UNSPECIFIED_LANGUAGE auto_forwarded: true } }",
      &want));
  // Comparing the printed forms also checks presence: `method: ''` and the UNSPECIFIED forwarding
  // values must be set explicitly, not merely read as defaults.
  EXPECT_EQ(loggable->DebugString(), want.DebugString());

  const auto lines = log.lines();
  // Exactly one line is allowed, so the tampered ticket must not log anything of its own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], 'W');
  EXPECT_NE(lines[0].find("Failed to parse IAMAuthorityInfo to LoggableOriginalAuthority_IAMAuthorityInfo."),
            std::string::npos);
  EXPECT_FALSE(LoggableProto(nullptr).has_value());
}

}  // namespace
}  // namespace security::creds
