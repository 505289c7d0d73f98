/*
 * Drives the forwarding code with a hand-built Environment and fake security contexts, so the
 * results do not depend on the process-wide environment. The fixture raises the log verbosity,
 * builds a forwarder with two excluded patterns and keeps one validated context, which the tests
 * pass in or replace with the background context. Outcomes are judged by the returned or modified
 * message set and by the last forwarding log line, because a refusal returns no error. The
 * remaining tests pin the wire bytes, extraction from a context, in-place completion, a forwarder
 * that cannot be built, and the mode flag as parsed by a real binary.
 */
#include "security/originalauthorityforwarding/originalauthorityforwarding.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include "base/log/verbosity.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "security/originalauthoritycontext/originalauthoritycontext.h"
#include "security/originalauthorityforwarding/ignored_services.h"
#include "security/originalauthorityforwarding/options.h"
#include "security/testing/fake_validated_security.h"

namespace security::originalauthorityforwarding {
namespace {

using credentials::EndUserCredentialsProto;
using credentials::ForwardingMetadata;
using credentials::OriginalAuthority;
using context::Monitoring;

// Must match the prefix of the logged lines exactly: OaLines ignores a line without it, and the
// table test would then stop at its check for an empty list.
constexpr std::string_view kOaPrefix = "OriginalAuthority autoforwarding: ";

// Input shapes in growing order: no set, a set without credentials, one credential, and one
// credential with an authority inside. The numeric value appears in the table's failure names, so
// kCreds prints as 2.
enum class SetKind { kNull, kEmpty, kCreds, kAuthority };
// kUnchanged means the very same object with the same bytes, while kNull means a null result.
enum class Want { kUnchanged, kNull, kAttached };

// An authority lives in an extension of the credentials message, so kAuthority builds on the
// kCreds shape and carries the credential as well.
MessageSetPtr MakeSet(SetKind kind) {
  if (kind == SetKind::kNull) return nullptr;
  auto set = std::make_shared<proto2::bridge::MessageSet>();
  if (kind == SetKind::kEmpty) return set;
  EndUserCredentialsProto* creds = set->MutableExtension(EndUserCredentialsProto::message_set_extension);
  creds->add_credential()->set_type(credentials::ULMIRA_SID_COOKIE);
  // Touching the system operation is enough to make the authority present, though it has no
  // content.
  if (kind == SetKind::kAuthority) {
    creds->MutableExtension(OriginalAuthority::end_user_creds_original_authority)->mutable_system_operation();
  }
  return set;
}

// Returns a pointer into `set`, valid while the set lives and is not changed. Presence is tested
// at both levels because GetExtension on an absent extension yields a default instance, which
// would look like an attached but empty authority.
const OriginalAuthority* AttachedAuthority(const proto2::bridge::MessageSet& set) {
  if (!set.HasExtension(EndUserCredentialsProto::message_set_extension)) return nullptr;
  const auto& creds = set.GetExtension(EndUserCredentialsProto::message_set_extension);
  if (!creds.HasExtension(OriginalAuthority::end_user_creds_original_authority)) return nullptr;
  return &creds.GetExtension(OriginalAuthority::end_user_creds_original_authority);
}

// Decodes without a schema, so the text shows bare field numbers and a renumbered field changes
// it. The exit code is checked with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string DecodeRaw(const std::string& bytes) {
  const base::testutil::ChildRun run = base::testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, bytes);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// State shared by the forwarding tests. fake_ and the context validated_ refer to the same object,
// so a test can fill in the fake after SetUp and see the effect through validated_.
class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    // Saved ahead of the fatal assertion below, since TearDown runs even when SetUp fails and
    // would otherwise write back the initial 0.
    saved_verbosity_ = base::log::GlobalVerbosity();
    // Refusals are logged at verbosity 2; at a lower level the tests that read the last forwarding
    // line would find none.
    base::log::SetGlobalVerbosity(2);
    // Patterns match anywhere in "/service.method". "Foo.*" therefore excludes /Foo.Bar and also
    // /XFoo.Bar, but not /XFo.Bar, and "*Get" excludes /Svc.GetThing although text follows "Get".
    env_.forwarder = NewForwarderOrLog(BuiltinIgnoredServices(), {"Foo.*", "*Get"});
    ASSERT_NE(env_.forwarder, nullptr);
    // These names reappear in the expected ostrel_info of an attached authority and in the hop
    // record.
    env_.task = {"taskuser", "taskjob", true};
    auto fake = std::make_shared<security::testing::FakeValidatedSecurity>();
    fake->user = security::testing::UserNamed("alice");
    fake->peer.set_username("peeruser");
    fake->peer.set_jobname_chosen_by_user("peerjob");
    fake_ = fake;
    validated_ = securityinternalkeys::WithValidatedSecurity(base::Background(), fake);
  }
  void TearDown() override { base::log::SetGlobalVerbosity(saved_verbosity_); }

  // The forwarding lines logged since the capture began, without their prefix.
  static std::vector<std::string> OaLines(const base::testutil::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
      const std::size_t at = line.find(kOaPrefix);
      // The count leaves out the line's last character, its terminator. With the 34-character
      // prefix at 20 and "disabled." plus a newline after it, the line has 64 characters and 64 -
      // 20 - 34 - 1 = 9 are kept.
      if (at != std::string::npos) out.push_back(line.substr(at + kOaPrefix.size(), line.size() - at - kOaPrefix.size() - 1));
    }
    return out;
  }

  Environment env_;
  std::shared_ptr<security::testing::FakeValidatedSecurity> fake_;
  base::ContextPtr validated_;
  base::log::Level saved_verbosity_ = 0;
};

// Runs one call per row and checks both the result and the last log line. Both are needed: ENABLED
// with SELF and a set that already has credentials, or with EXPLICIT_EUC and none, ends in
// "completed." and still attaches nothing.
TEST_F(ForwardingTest, MaybeForwardTable) {
  // creation and function are read just for kAttached rows; the others write 0, 0 to reach
  // last_line. service and method come last so that a row names them only when the ignore list or
  // the patterns matter.
  struct Case {
    std::string mode;
    Monitoring::AuthoritySource source;
    SetKind set;
    bool secure;
    bool validated;
    Want want;
    // In the attached rows function is 1 when the set came with credentials and 2 when it did not.
    // creation varies with the mode and context: 3 under ENABLED_KASO, 1 with a validated context,
    // 5 under ENABLED_V2 without one.
    int creation = 0, function = 0;  // of an attached authority
    std::string last_line;
    std::string service = "Svc", method = "Do";
  } cases[] = {
      {"DISABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0, "disabled."},
      {"DARKLAUNCH", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0, "skipped, darklaunch mode."},
      {"DARKLAUNCH", Monitoring::EXPLICIT_EUC, SetKind::kCreds, true, true, Want::kUnchanged, 0, 0,
       "skipped, darklaunch mode."},
      {"ENABLED_KASO", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kAttached, 3, 2,
       "enabledKASOAssertionMode success."},
      {"ENABLED_KASO", Monitoring::UNKNOWN_AUTHORITY_SOURCE, SetKind::kEmpty, true, false, Want::kAttached, 3, 2,
       "enabledKASOAssertionMode success."},
      {"ENABLED_KASO", Monitoring::LEGACY_EUC, SetKind::kCreds, true, true, Want::kAttached, 3, 1,
       "enabledKASOAssertionMode success."},
      {"ENABLED_KASO", Monitoring::SELF, SetKind::kNull, true, true, Want::kNull, 0, 0,
       "cannot be forwarded (nil encrypted extensions)."},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kAttached, 1, 2, "completed."},
      {"ENABLED", Monitoring::LEGACY_SELF, SetKind::kEmpty, true, true, Want::kAttached, 1, 2, "completed."},
      {"ENABLED", Monitoring::EXPLICIT_EUC, SetKind::kCreds, true, true, Want::kAttached, 1, 1, "completed."},
      {"ENABLED", Monitoring::UNKNOWN_AUTHORITY_SOURCE, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "source is 0, but not in ENABLED_V2 or ENABLED_KASO mode, so not forwarding OriginalAuthority."},
      {"ENABLED", Monitoring::EXPLICIT_EUC, SetKind::kAuthority, true, true, Want::kUnchanged, 0, 0,
       "OA already present."},
      {"ENABLED", Monitoring::SELF, SetKind::kCreds, true, true, Want::kUnchanged, 0, 0, "completed."},
      {"ENABLED", Monitoring::EXPLICIT_EUC, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0, "completed."},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, false, Want::kUnchanged, 0, 0,
       "OA cannot be extracted from context, so OriginalAuthority cannot be automatically forwarded. The flag "
       "--rpc_forward_original_authority_mode=DARKLAUNCH|ENABLED should be used with RpcSecurityPolicy which "
       "creates validated contexts."},
      {"ENABLED", Monitoring::SELF, SetKind::kNull, true, true, Want::kNull, 0, 0,
       "cannot be forwarded (nil encrypted extensions)."},
      {"ENABLED", Monitoring::CONTEXT, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (authority source not supported: CONTEXT)."},
      {"ENABLED", Monitoring::CONTEXT_ASSERTION, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (authority source not supported: CONTEXT_ASSERTION)."},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, false, true, Want::kUnchanged, 0, 0,
       "cannot be forwarded (insecure channel)."},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (service is in ignore list).", "HealthCheckingProbe", "Anything"},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (method is in excluded list: /Foo.Bar).", "Foo", "Bar"},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (method is in excluded list: /XFoo.Bar).", "XFoo", "Bar"},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kUnchanged, 0, 0,
       "should not forward (method is in excluded list: /Svc.GetThing).", "Svc", "GetThing"},
      {"ENABLED", Monitoring::SELF, SetKind::kEmpty, true, true, Want::kAttached, 1, 2, "completed.", "XFo", "Bar"},
      {"ENABLED_V2", Monitoring::UNKNOWN_AUTHORITY_SOURCE, SetKind::kNull, true, true, Want::kAttached, 1, 2,
       "completed."},
      {"ENABLED_V2", Monitoring::SELF, SetKind::kEmpty, true, false, Want::kAttached, 5, 2, "completed."},
      {"ENABLED_V2", Monitoring::EXPLICIT_EUC, SetKind::kCreds, true, false, Want::kAttached, 5, 1, "completed."},
  };
  const IncomingEndpointFunc incoming = [] { return std::pair<std::string, std::string>("InSvc", "InMethod"); };
  for (const Case& c : cases) {
    // For example "ENABLED/SELF/1/Svc.Do" for an empty set.
    const std::string name = c.mode + "/" + Monitoring::AuthoritySource_Name(c.source) + "/" +
                             std::to_string(static_cast<int>(c.set)) + "/" + c.service + "." + c.method;
    base::testutil::ScopedFlag mode("rpc_forward_original_authority_mode", c.mode);
    const MessageSetPtr in = MakeSet(c.set);
    // Taken before the call, because a set edited in place would still compare equal as a pointer
    // afterwards.
    const std::string before = in ? in->SerializeAsString() : "";
    // Created inside the loop, so lines.back() belongs to this row and not to an earlier one.
    base::testutil::LogCapture log;
    const MessageSetPtr out = MaybeForwardIn(env_, c.validated ? validated_ : base::Background(), in, c.source,
                                             c.service, c.method, incoming, c.secure);
    const std::vector<std::string> lines = OaLines(log);
    // Fatal because back() on an empty vector is undefined; a failure here also ends the remaining
    // rows.
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_EQ(lines.back(), c.last_line) << name;
    switch (c.want) {
      case Want::kNull:
        EXPECT_EQ(out, nullptr) << name;
        break;
      case Want::kUnchanged:
        EXPECT_EQ(out, in) << name;
        // Dereferences the result, so a row with SetKind::kNull has to expect kNull or kAttached,
        // never kUnchanged.
        EXPECT_EQ(out->SerializeAsString(), before) << name;
        break;
      case Want::kAttached: {
        ASSERT_NE(out, nullptr) << name;
        const OriginalAuthority* authority = AttachedAuthority(*out);
        ASSERT_NE(authority, nullptr) << name;
        const ForwardingMetadata& metadata = authority->forwarding_metadata();
        EXPECT_EQ(metadata.creation_function(), c.creation) << name;
        EXPECT_EQ(metadata.forwarding_function(), c.function) << name;
        EXPECT_EQ(metadata.language(), 3) << name;
        EXPECT_TRUE(metadata.auto_forwarded()) << name;
        EXPECT_EQ(authority->ostrel_info().ostrel_user(), "taskuser") << name;
        // Shows that the incoming endpoint callback was consulted and its second element used as
        // the method.
        EXPECT_EQ(authority->incoming_endpoint_info().method(), "InMethod") << name;
        const auto& carrier = out->GetExtension(EndUserCredentialsProto::message_set_extension);
        // The caller's own credential must survive the attachment. When the set had none, the
        // credentials message is created just to carry the authority and holds zero credentials.
        EXPECT_EQ(carrier.credential_size(), c.set == SetKind::kCreds ? 1 : 0) << name;
        break;
      }
    }
  }
}

// Pins the exact bytes of the smallest attached authority. The metadata 3, 2, 3, 1 is what the
// table checks by name: creation, function, language and auto_forwarded.
TEST_F(ForwardingTest, WireFormOfAKasoAuthority) {
  base::testutil::ScopedFlag mode("rpc_forward_original_authority_mode", "enabled_kaso");
  // Left alone, as in the table, ENABLED_KASO answers a null set with null; turning this flag off
  // makes it build a new set.
  base::testutil::ScopedFlag skip("rpc_forward_original_authority_kaso_skip_nil_encrypted_ext", "false");
  // The empty callback supplies no incoming endpoint, which is why none appears in the decoded
  // text.
  const MessageSetPtr out = MaybeForwardIn(env_, base::Background(), nullptr, Monitoring::SELF, "Svc", "Do", {}, true);
  ASSERT_NE(out, nullptr);
  // Message-set item 17836516 holding credentials whose extension 7 is the authority: an empty
  // system operation (1), the task (6) and the forwarding metadata (10).
  EXPECT_EQ(DecodeRaw(out->SerializeAsString()),
            "1 {\n  2: 17836516\n  3 {\n    7 {\n      1: \"\"\n      6 {\n        1: \"taskuser\"\n        2: "
            "\"taskjob\"\n      }\n      10 {\n        1: 3\n        2: 2\n        3: 3\n        4: 1\n      }\n    }\n  "
            "}\n}\n");
}

// Covers both places an authority can come from, their precedence, and the errors when neither
// yields one.
TEST_F(ForwardingTest, ExtractFromContext) {
  // The context's own reason has id 9 and the decision's has id 4, so mixing the two up would show
  // in the comparison below.
  fake_->reasons.emplace_back().set_issue_id(9);
  fake_->decisions = std::make_shared<iamauthority::InfoVector>();
  security_iam::IAMAuthorityInfo decision;
  decision.set_success(true);
  decision.add_data_access_reasons()->set_issue_id(4);
  fake_->decisions->Add(decision);
  auto authority = ExtractFromContext(validated_);
  ASSERT_TRUE(authority.has_value()) << authority.error().message();
  EXPECT_EQ(authority->rpc_peer_ostrel_info().ostrel_user(), "peeruser");
  EXPECT_EQ(authority->rpc_peer_ostrel_info().ostrel_job(), "peerjob");
  EXPECT_EQ(authority->forwarding_metadata().creation_function(), ForwardingMetadata::FROM_CONTEXT);
  EXPECT_EQ(authority->end_user_creds().asserted_user().user().username(), "alice");
  ASSERT_EQ(authority->iam_authority_info_size(), 1);
  security_iam::IAMAuthorityInfo back;
  // Decisions are stored in the authority as serialized bytes, so the entry is parsed back before
  // it is compared.
  ASSERT_TRUE(back.ParseFromString(authority->iam_authority_info(0)));
  EXPECT_EQ(back.ShortDebugString(), decision.ShortDebugString());

  // A stored authority wins over the validated context.
  OriginalAuthority stored;
  stored.mutable_ostrel_info()->set_ostrel_user("stored");
  // Wraps the validated context instead of the background one, so both sources are present and
  // precedence is really tested.
  auto from_stored = ExtractFromContext(originalauthoritycontext::WithOriginalAuthority(validated_, stored));
  ASSERT_TRUE(from_stored.has_value());
  // The stored authority is not returned as it is: it comes back nested in the credentials of a
  // new authority, whose own metadata says FROM_CONTEXT.
  EXPECT_EQ(from_stored->end_user_creds()
                .GetExtension(OriginalAuthority::end_user_creds_original_authority)
                .ostrel_info()
                .ostrel_user(),
            "stored");
  EXPECT_EQ(from_stored->forwarding_metadata().creation_function(), ForwardingMetadata::FROM_CONTEXT);
  // validated_ has a peer, so its absence here shows that nothing was merged in from the security
  // context.
  EXPECT_FALSE(from_stored->has_rpc_peer_ostrel_info());

  auto none = ExtractFromContext(base::Background());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "OriginalAuthority autoforwarding: no validated security context found in context");

  // The forwarder's interface alone cannot give outgoing credentials: their error comes back.
  auto vs_only = ExtractFromContext(securityinternalkeys::WithValidatedSecurity(
      base::Background(), std::make_shared<security::testing::FakeInternalVsOnly>()));
  ASSERT_FALSE(vs_only.has_value());
  EXPECT_TRUE(vs_only.error().message().starts_with("(tamrisk): value stored in ctx's"));

  // Each of the two calls passes one null and one valid argument, so each message is tied to its
  // own check.
  EXPECT_TRUE(PopulateAuthorityInfo(nullptr, &stored).message().ends_with("no security context is provided"));
  EXPECT_TRUE(PopulateAuthorityInfo(fake_.get(), nullptr).message().ends_with("no original authority is provided"));
}

// Unlike forwarding, completion edits the given set in place, so the checks read the same set that
// was passed in.
TEST_F(ForwardingTest, Augment) {
  // Builds a fresh set for each scenario, since fields added by one call would affect the next.
  auto attached = [] {
    auto set = std::make_shared<proto2::bridge::MessageSet>();
    set->MutableExtension(EndUserCredentialsProto::message_set_extension)
        ->MutableExtension(OriginalAuthority::end_user_creds_original_authority)
        ->mutable_system_operation();
    return set;
  };
  auto set = attached();
  MaybeAugmentOriginalAuthorityIn(env_, base::Background(), set.get(), Monitoring::SELF, "Out", "Call");
  const OriginalAuthority* authority = AttachedAuthority(*set);
  ASSERT_NE(authority, nullptr);
  EXPECT_EQ(authority->outgoing_endpoint_info().service(), "Out");
  // The background context holds no validated security, which is recorded as a state and not
  // treated as an error.
  EXPECT_EQ(authority->forwarding_metadata().security_context_state(), ForwardingMetadata::SECURITY_CONTEXT_MISSING);
  EXPECT_EQ(authority->from_context_info_size(), 0);

  set = attached();
  MaybeAugmentOriginalAuthorityIn(env_, validated_, set.get(), Monitoring::SELF, "Out", "Call");
  EXPECT_EQ(AttachedAuthority(*set)->forwarding_metadata().security_context_state(),
            ForwardingMetadata::SECURITY_CONTEXT_VALIDATED);

  // A context source appends a hop record and leaves the state alone.
  set = attached();
  MaybeAugmentOriginalAuthorityIn(env_, validated_, set.get(), Monitoring::CONTEXT, "Out", "Call");
  // Fetched again because the earlier pointer led into the set that the reassignment above
  // released.
  authority = AttachedAuthority(*set);
  ASSERT_EQ(authority->from_context_info_size(), 1);
  EXPECT_EQ(authority->from_context_info(0).ShortDebugString(),
            "ostrel_info { ostrel_user: \"taskuser\" ostrel_job: \"taskjob\" } outgoing_endpoint_info { service: "
            "\"Out\" method: \"Call\" }");
  // Tests presence, not value, because an unset enum field reads as its default.
  EXPECT_FALSE(authority->forwarding_metadata().has_security_context_state());

  // With an outgoing endpoint and no state to add, nothing changes; without an authority, nothing
  // is added.
  base::testutil::ScopedFlag populate("populate_original_authority_security_context_state", "false");
  // The endpoint added here is empty, so it is its presence, not its content, that keeps "Other"
  // from being written.
  set = attached();
  set->MutableExtension(EndUserCredentialsProto::message_set_extension)
      ->MutableExtension(OriginalAuthority::end_user_creds_original_authority)
      ->mutable_outgoing_endpoint_info();
  const std::string before = set->SerializeAsString();
  MaybeAugmentOriginalAuthorityIn(env_, validated_, set.get(), Monitoring::SELF, "Other", "Call");
  EXPECT_EQ(set->SerializeAsString(), before);
  proto2::bridge::MessageSet empty;
  MaybeAugmentOriginalAuthorityIn(env_, validated_, &empty, Monitoring::CONTEXT, "Other", "Call");
  // Zero bytes also rules out an empty credentials message, which would be left behind if the code
  // used a mutable accessor to look for the authority.
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  // Passes by returning: a null set is accepted and ignored.
  MaybeAugmentOriginalAuthorityIn(env_, validated_, nullptr, Monitoring::CONTEXT, "Other", "Call");
}

TEST_F(ForwardingTest, BrokenIgnoreListTurnsForwardingOff) {
  base::testutil::LogCapture log;
  // "\xff" cannot parse as a protobuf message: its high bit promises another byte of the tag, and
  // there is none.
  Environment broken{NewForwarderOrLog("\xff", {}), env_.task};
  EXPECT_EQ(broken.forwarder, nullptr);
  // The ignore list is valid here, so the failure comes from the pattern, whose parenthesis is
  // never closed.
  EXPECT_EQ(NewForwarderOrLog(BuiltinIgnoredServices(), {"a(b"}), nullptr);
  // A mode that would otherwise forward, so the refusal must come from the null forwarder. It logs
  // the same "disabled." as the DISABLED mode.
  base::testutil::ScopedFlag mode("rpc_forward_original_authority_mode", "ENABLED_V2");
  const MessageSetPtr in = MakeSet(SetKind::kEmpty);
  EXPECT_EQ(MaybeForwardIn(broken, validated_, in, Monitoring::SELF, "Svc", "Do", {}, true), in);
  // Equal pointers alone would not reveal an authority attached in place.
  EXPECT_EQ(AttachedAuthority(*in), nullptr);
  std::vector<std::string> errors;
  for (const std::string& line : log.lines()) {
    // Severity is the first character of a line. Two errors are expected, one per failed build, so
    // the forwarding call itself must not log at ERROR.
    if (line[0] == 'E') errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Failed to create Forwarder: failed to parse Auto-Forwarding Ignored Services: "),
            std::string::npos);
  EXPECT_NE(errors[0].find("; Original Authority forwarding will be disabled."), std::string::npos);
  EXPECT_EQ(OaLines(log).back(), "disabled.");
}

// Letter case is ignored when a mode is set, but the underscore is required.
TEST(ForwardingModeTest, TextForms) {
  forwardingMode mode;
  EXPECT_EQ(mode.String(), "DISABLED");
  EXPECT_TRUE(mode.Set("enabled_v2").ok());
  EXPECT_EQ(mode.mode(), ENABLED_V2);
  EXPECT_EQ(mode.Set("enabled-v2").message(), "invalid forwardingMode value: \"enabled-v2\"");
  // A refused value leaves the earlier mode in place.
  EXPECT_EQ(mode.mode(), ENABLED_V2);
  // A number without a name is still printable, so logging an odd mode does not fail.
  EXPECT_EQ(forwardingMode(7).String(), "UNRECOGNIZED_MODE:7");

  const std::string tool = base::testutil::BuiltProgram("ferrovault-attest");
  // Runs a real program because a bad flag value ends the process, here with exit code 2 even
  // though -version is also given.
  const auto refused = base::testutil::RunChild({tool, "-rpc_forward_original_authority_mode=enabled-v2", "-version"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("invalid value \"enabled-v2\" for flag -rpc_forward_original_authority_mode: invalid "
                             "forwardingMode value: \"enabled-v2\""),
            std::string::npos)
      << refused.err;
  // The counterpart of the refusal above: the same flag with an underscore is accepted.
  EXPECT_EQ(base::testutil::RunChild({tool, "-rpc_forward_original_authority_mode=enabled_v2", "-only_check_args"})
                .exit_code,
            0);
  const auto help = base::testutil::RunChild({tool, "-helpfull"});
  // Searches both streams joined, so the test does not depend on where help is written. The text
  // also pins DISABLED as the default.
  EXPECT_NE((help.out + help.err).find("  -rpc_forward_original_authority_mode=DISABLED: Choose a default"),
            std::string::npos);
}

}  // namespace
}  // namespace security::originalauthorityforwarding
