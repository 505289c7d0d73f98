/*
 * Tests which credentials count as self-contained, how an assertion completes the others, and what
 * an outgoing call gets from a security context. The first two parts are tables of text-format
 * messages. The last stores fake security values in a context and reads the derived credentials
 * back. Results are compared in printed form, which shows field presence as well as values, while
 * errors are checked by the start of their message and by their code.
 */
#include "security/credsinternal/credsinternal.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include "base/status/errors.h"
#include "security/testing/fake_validated_security.h"

namespace security::credsinternal {
namespace {

using credentials::EndUserCredentialsProto;

// Bad text is reported as a failure without ending the test, so a typing mistake in a case shows
// up with its text.
EndUserCredentialsProto EucText(const std::string& text) {
  EndUserCredentialsProto proto;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &proto)) << text;
  return proto;
}

// Being a plain pointer, it has to be wrapped in std::string before more text can be added with
// `+`.
constexpr const char* kRoleOnly = "credential { type: QUEV_ROLE quev_role { role_name: 'r' } }";

// The rows separate naming a user from merely claiming one: SINGLE_USER without an asserted user
// is not enough, while an asserted user without an assertion is. Adding that user to a role
// changes nothing, since the role decides first. A non-user secret is passed over, so the ticket
// after it still counts.
TEST(IsSelfContainedTest, Table) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"access_assertion: ANONYMOUS", true},
      {"access_assertion: SINGLE_USER", false},
      {"asserted_user { user { username: 'a' } }", true},
      {kRoleOnly, false},
      {std::string(kRoleOnly) + " asserted_user { user { username: 'a' } }", false},
      {"credential { type: ULMIRA_SID_COOKIE }", true},
      {"credential { type: SIMPLE_SECRET }", false},
      {"credential { type: SIMPLE_SECRET } credential { type: INTERNAL_SSO_TICKET }", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSelfContained(EucText(c.text)), c.want) << c.text;
}

// Success rows fill `want` and leave `error` empty, which is how the loop tells the two kinds
// apart. In the first row the assertion's SINGLE_USER replaces ALL_PRINCIPALS, the role goes and
// the secret stays. In the last row the empty `asserted_user {}` still counts as present, so
// ALL_PRINCIPALS makes the result ill-formed; the message then shows `token_present: true` in
// place of the token.
TEST(MakeSelfContainedTest, Table) {
  struct Case {
    std::string name, creds, assertion, want, error;
    base::Error code;
  } cases[] = {
      {"role dropped, user taken", std::string(kRoleOnly) + " credential { type: SIMPLE_SECRET } access_assertion: ALL_PRINCIPALS",
       "access_assertion: SINGLE_USER asserted_user { user { username: 'a' } }",
       "credential { type: SIMPLE_SECRET } asserted_user { user { username: 'a' } } access_assertion: SINGLE_USER", "",
       {}},
      {"anonymous", "", "access_assertion: ANONYMOUS", "access_assertion: ANONYMOUS", "", {}},
      {"already self-contained", "credential { type: ULMIRA_SID_COOKIE }", "access_assertion: ANONYMOUS", "",
       "(tamrisk): euc is already self-contained ", base::status::ErrInvalidArgument()},
      {"not well-formed", kRoleOnly, "access_assertion: ALL_PRINCIPALS asserted_user { user { username: 'a' } }", "",
       "(tamrisk): the result of merging assertion(asserted_user { user { username: \"a\" } } access_assertion: "
       "ALL_PRINCIPALS) into EUC(loggable_credential { type: QUEV_ROLE }) is not well-formed ",
       base::status::ErrInternal()},
      {"assertion cleared, not self-contained", std::string(kRoleOnly) + " access_assertion: SINGLE_USER", "", "",
       "(tamrisk): the result of merging assertion() into EUC(loggable_credential { type: QUEV_ROLE } "
       "access_assertion: SINGLE_USER) is not self-contained ",
       base::status::ErrInternal()},
      {"assertion token not printed", kRoleOnly, "access_assertion: ALL_PRINCIPALS asserted_user {} iam_attributes { token: 'SECRET' }",
       "", "(tamrisk): the result of merging assertion(asserted_user { } access_assertion: ALL_PRINCIPALS "
       "iam_attributes { token_present: true }) into EUC(loggable_credential { type: QUEV_ROLE }) is not well-formed ",
       base::status::ErrInternal()},
  };
  for (const Case& c : cases) {
    const EndUserCredentialsProto creds = EucText(c.creds);
    // Taken before the call so that the comparison after it proves the input was left unchanged,
    // on failure as well as on success.
    const std::string before = creds.SerializeAsString();
    auto made = MakeSelfContained(creds, EucText(c.assertion));
    EXPECT_EQ(creds.SerializeAsString(), before) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error().message();
      // The expected text is parsed and printed again, so the field order and spacing used in the
      // table do not matter.
      EXPECT_EQ(made->ShortDebugString(), EucText(c.want).ShortDebugString()) << c.name;
      continue;
    }
    ASSERT_FALSE(made.has_value()) << c.name;
    // Only the start is compared because the text of the wrapped status error follows it; the code
    // is checked separately through base::Is.
    EXPECT_TRUE(made.error().message().starts_with(c.error)) << c.name << ": " << made.error().message();
    EXPECT_TRUE(base::Is(made.error(), c.code)) << c.name;
  }
}

class OutgoingCredsTest : public ::testing::Test {
 protected:
  // Puts the value into a fresh background context, the way the function under test expects to
  // find it. The shared_ptr to const lets each test pass its own fake type.
  base::Result<OutgoingCreds> Outgoing(std::shared_ptr<const securityinternalkeys::ValidatedSecurity> value) {
    return GetOutgoingCredsFromValidatedContext(
        securityinternalkeys::WithValidatedSecurity(base::Background(), std::move(value)));
  }
  static credentials::DataAccessReason Reason(int issue) {
    credentials::DataAccessReason reason;
    reason.set_issue_id(issue);
    return reason;
  }
};

TEST_F(OutgoingCredsTest, WithoutUsableValue) {
  // A background context holds no security value at all, which gives FAILED_PRECONDITION.
  auto none = GetOutgoingCredsFromValidatedContext(base::Background());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message().starts_with(
      "(tamrisk): FromContext authority cannot be used with a nil security.ValidatedSecurity. Please check "
      "RpcSecurityPolicy configuration."));
  EXPECT_TRUE(base::Is(none.error(), base::status::ErrFailedPrecondition()));

  // Here a value is stored but lacks the InternalSecCtx operations, so the dynamic cast fails and
  // the code is INTERNAL instead.
  auto wrong = Outgoing(std::make_shared<security::testing::FakeInternalVsOnly>());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message().starts_with(
      "(tamrisk): value stored in ctx's securityinternalkeys.ContextKey does not implement the internalSecCtx "
      "interface. "));
  EXPECT_TRUE(base::Is(wrong.error(), base::status::ErrInternal()));
}

TEST_F(OutgoingCredsTest, Kinds) {
  auto own = std::make_shared<security::testing::FakeValidatedSecurity>();
  // The secret in front checks that user_type reports the first user-type kind, the cookie, and
  // not simply the first entry.
  own->own_creds = EucText("credential { type: SIMPLE_SECRET } credential { type: ULMIRA_SID_COOKIE }");
  // Self-contained credentials are returned before the context's user is read, so this name must
  // not appear in the result.
  own->user = security::testing::UserNamed("ignored");
  auto got = Outgoing(own);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->kind, OutgoingKind::kOwnSelfContained);
  EXPECT_EQ(got->user_type, credentials::ULMIRA_SID_COOKIE);
  EXPECT_EQ(got->creds.ShortDebugString(), own->own_creds->ShortDebugString());

  auto role = std::make_shared<security::testing::FakeValidatedSecurity>();
  // The role alone is not self-contained, so these credentials go through MakeSelfContained. It
  // drops the role and adds alice, leaving no authenticator; user_type is therefore 0. Reason 5 is
  // missing from the result because this path does not read the context's reasons.
  role->own_creds = EucText(kRoleOnly);
  role->user = security::testing::UserNamed("alice");
  role->reasons = {Reason(5)};
  got = Outgoing(role);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->kind, OutgoingKind::kAsserted);
  EXPECT_EQ(got->user_type, 0);
  EXPECT_EQ(got->creds.ShortDebugString(), "asserted_user { user { username: \"alice\" } } access_assertion: SINGLE_USER");

  // With neither credentials nor a user, the call becomes ANONYMOUS. The attributes are carried
  // along but reason 5 is left out, as reasons are attached only when a user is asserted.
  auto anonymous = std::make_shared<security::testing::FakeValidatedSecurity>();
  anonymous->reasons = {Reason(5)};
  anonymous->iam_attributes.emplace().set_authority_selector("sel");
  got = Outgoing(anonymous);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->kind, OutgoingKind::kAsserted);
  EXPECT_EQ(got->creds.ShortDebugString(), "access_assertion: ANONYMOUS iam_attributes { authority_selector: \"sel\" }");

  // With a user but no credentials of its own, the context supplies everything: SINGLE_USER with
  // bob, and both reasons in their original order.
  auto user = std::make_shared<security::testing::FakeValidatedSecurity>();
  user->user = security::testing::UserNamed("bob");
  user->reasons = {Reason(5), Reason(6)};
  got = Outgoing(user);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->creds.ShortDebugString(),
            "asserted_user { user { username: \"bob\" } } access_assertion: SINGLE_USER "
            "data_access_reason { issue_id: 5 } data_access_reason { issue_id: 6 }");
}

}  // namespace
}  // namespace security::credsinternal
