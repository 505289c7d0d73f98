/*
 * Checks a Call by setting its fields directly, with no connection or server behind it. Whether
 * `client` is set decides which side the call is on, so the tests attach a stub channel for a
 * client call and leave the pointer null for a server call. The same operation can then read
 * different state on each side, as Method and Context do, or end the process on the wrong one. The
 * clearing test fills a whole request header and compares what is left as text, and the death
 * tests run the misuse in child processes.
 */
#include "rpc/call/call.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/log/init.h"
#include "base/status/errors.h"
#include "base/status/proto/message_set.pb.h"
#include "base/testutil/child.h"
#include "rpc/call/call_link.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

// A client channel with fixed answers.
class CallTestChannel final : public CallChannel {
 public:
  bool alwaysSendCreds() const override { return true; }
  std::uint64_t insecureDialUserID() const override { return 0; }
  bool isLocal() const override { return false; }
  const std::string& securityProtocol() const override { return protocol_; }
  const std::string& protocol() const override { return network_; }

 private:
  // The accessors return references, so both strings are members that live as long as the channel.
  std::string protocol_;
  std::string network_ = "tcp";
};

// A call without a status and a call with a code 0 status both count as having no error.
TEST(CallTest, ErrReportsOnlyANonZeroStatus) {
  Call call;
  call.service = "S";
  call.method_name = "M";
  EXPECT_FALSE(call.Err()) << "no status";
  // Success is recorded too: setStatus returns no error here but leaves a non-null status, so a
  // null check on `status` does not tell success from failure.
  EXPECT_FALSE(call.setStatus(rpcstatus::kOK, "fine"));
  EXPECT_FALSE(call.status.is_null());
  EXPECT_FALSE(call.Err()) << "code 0";

  base::Error err = call.setStatus(rpcstatus::kUnreachable, "no backend");
  ASSERT_TRUE(err);
  EXPECT_EQ(call.Err().message(), call.status.String());
  // The error must lead back to the very record the call holds, not to a copy with the same text.
  EXPECT_TRUE(call.status.SameRecord(base::status::FromError(call.Err()).first));

  // The switch is not tied to a call, so it is turned off right after Err() and before the checks,
  // which keeps it from reaching later tests. The error keeps the prefix it was built with, as the
  // next checks show.
  SetWrapCallErrorsForTest(true);
  base::Error wrapped = call.Err();
  SetWrapCallErrorsForTest(false);
  EXPECT_EQ(wrapped.message(), "/S.M: " + call.status.String());
  EXPECT_TRUE(call.status.SameRecord(base::status::FromError(wrapped).first));
  // Wrapping must not hide the code: the error still matches the canonical code of its status, and
  // the second check shows that it does not match just any code.
  EXPECT_TRUE(base::Is(wrapped, base::status::CanonicalCodeError(call.status.CanonicalCode())));
  EXPECT_FALSE(base::Is(wrapped, base::status::CanonicalCodeError(base::status::kInvalidArgument)));
}

TEST(CallTest, StringBeforeAndAfterTheStart) {
  CallTestChannel channel;
  Call client;
  client.client = &channel;
  EXPECT_EQ(client.String(), "rpc.Call(not started, client)");
  client.service = "S";
  client.method_name = "M";
  client.id = 31;
  client.atomicStarted = 1;
  // The name and id appear only once atomicStarted is set; the id is printed as 16 hex digits, so
  // 31 becomes 000000000000001f.
  EXPECT_EQ(client.String(), "rpc.Call(/S.M, #000000000000001f, client)");

  Call server;
  EXPECT_EQ(server.String(), "rpc.Call(not started, server)");
}

// A client call builds the name from service and method_name, while a server call reads it from
// the request header and gives an empty string when the header or its method field is absent.
TEST(CallTest, MethodOnEachSide) {
  CallTestChannel channel;
  Call client;
  client.client = &channel;
  client.service = "S";
  client.method_name = "M";
  EXPECT_EQ(client.Method(), "/S.M");

  Call server;
  EXPECT_EQ(server.Method(), "") << "no request header";
  server.req = std::make_unique<RPC_Request>();
  EXPECT_EQ(server.Method(), "") << "no method field";
  server.req->set_method("/pkg.Svc/Get");
  EXPECT_EQ(server.Method(), "/pkg.Svc/Get");
}

TEST(CallTest, SetMethod) {
  struct Case {
    std::string service, monitoring_name, full_method;
    std::string want_service, want_monitoring_name, want_method;
  };
  // An empty service is filled from the full method, and the monitoring name then gets that
  // service in front of what it held: "_x" becomes "pkg.Svc_x". A service that is already set wins
  // over the one in the method. A name that cannot be split leaves the method empty and the preset
  // names alone.
  const Case cases[] = {
      {"", "_x", "/pkg.Svc/Get", "pkg.Svc", "pkg.Svc_x", "Get"},
      {"", "", "/Svc.Get", "Svc", "Svc", "Get"},
      {"Set", "Set_x", "/pkg.Svc/Get", "Set", "Set_x", "Get"},
      {"Set", "Set", "nonsense", "Set", "Set", ""},
  };
  for (const Case& c : cases) {
    Call call;
    call.service = c.service;
    call.monitoring_name = c.monitoring_name;
    call.setMethod(c.full_method);
    EXPECT_EQ(call.service, c.want_service) << c.full_method;
    EXPECT_EQ(call.monitoring_name, c.want_monitoring_name) << c.full_method;
    EXPECT_EQ(call.method_name, c.want_method) << c.full_method;
  }
}

TEST(CallTest, CriticalityFromTheRequestHeader) {
  struct Case {
    std::optional<std::int32_t> field;  // none: no request header
    bool header;
    std::optional<Criticality> want;
  };
  // An absent field gives none, with or without a header, and is kept apart from an explicit 0,
  // which is kSheddable. Values just outside the range, 4 and -1, give none as well instead of
  // being clamped.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {0, true, Criticality::kSheddable},
      {3, true, Criticality::kCriticalPlus},
      {4, true, std::nullopt},
      {-1, true, std::nullopt},
  };
  for (const Case& c : cases) {
    Call call;
    if (c.header) call.req = std::make_unique<RPC_Request>();
    // Writes through `req`, so a row with a field value must also have `header` true.
    if (c.field) call.req->set_criticality(*c.field);
    EXPECT_EQ(call.getRPCHeaderCriticality(), c.want) << (c.field ? *c.field : -100);
  }
}

TEST(CallTest, SecurityLevelAndNewMessage) {
  struct Case {
    bool signed_, encrypted;
    SecurityLevel want;
  };
  // Encryption decides first: an encrypted call is kPrivacy whether or not it is signed, and
  // signing alone gives kIntegrity.
  const Case cases[] = {
      {false, false, SecurityLevel::kNone},
      {true, false, SecurityLevel::kIntegrity},
      {false, true, SecurityLevel::kPrivacy},
      {true, true, SecurityLevel::kPrivacy},
  };
  for (const Case& c : cases) {
    Call call;
    call.signed_ = c.signed_;
    call.encrypted = c.encrypted;
    EXPECT_EQ(call.SecurityLevel(), c.want) << c.signed_ << c.encrypted;
  }

  Call call;
  call.signed_ = true;
  call.privacy_boosted = true;
  call.delegation_token = base::Bytes{'t', 'o', 'k'};
  // A new message takes its security flags and delegation token from the call.
  MessagePtr m = call.newMessage();
  EXPECT_TRUE(m->signed_);
  EXPECT_FALSE(m->encrypted);
  EXPECT_TRUE(m->privacyBoosted);
  EXPECT_EQ(std::string(m->delegationToken.begin(), m->delegationToken.end()), "tok");
}

// The request header as protoc reads it.
std::string DecodeCallTestHeader(const RPC_Request& req) {
  // Decoding with protoc checks the serialized bytes independently of the C++ accessors. Its text
  // form prints just the fields that are present, so one comparison catches both a field wrongly
  // kept and one wrongly dropped.
  const std::string proto_root = std::string(HALVANE_SOURCE_DIR) + "/src";
  base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + proto_root, "--decode=rpc.RPC_Request", "rpc/proto/rpc.proto"}, {}, {},
      req.SerializeAsString());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Fills the call and its header, clears it, and checks that the status, id, names and request
// length survive while the messages, stream queue and response header go.
TEST(CallTest, ClearKeepsTheIdentityAndDropsTheInFlightHeaderFields) {
  Call call;
  call.service = "S";
  call.method_name = "M";
  call.id = 9;
  call.request_len = 12;
  (void)call.setStatus(rpcstatus::kCancelled, "");
  call.args = std::make_unique<RPC_Request>();
  call.reply = std::make_unique<RPC_Request>();
  call.pay_value = std::make_unique<RPC_Request>();
  call.stream_queue = std::make_shared<protoMessageQueue>();
  call.resp.set_id(9);

  auto req = std::make_unique<RPC_Request>();
  req->set_type(1);
  req->set_id(7);
  req->set_method("/pkg.Svc/Get");
  req->set_deadline(1.5);
  req->set_suppress_dups(true);
  req->set_trace_mask(3);
  req->set_global_id(8);
  req->set_desired_format(1);
  req->mutable_sec_header();
  req->set_streaming(true);
  req->mutable_talvex_context();
  req->set_checksum(11);
  req->set_payload_format(4);
  req->set_protocol_version(2);
  req->set_enhanced_hc(true);
  req->mutable_traced_info()->set_parent_span_id(5);
  req->set_scheduling_hash(77);
  req->set_disable_response_checksum(true);
  req->set_header_checksum(13);
  req->set_allow_early_reject(true);
  req->mutable_request_extensions();
  req->set_encrypted_extensions("x");
  req->mutable_stream_header();
  req->set_payload_display_when_private(true);
  req->set_original_payload_size(100);
  req->set_max_response_payload_size(200);
  req->mutable_tovrask_forwarder_header();
  req->set_package_name("pkg");
  req->mutable_privacy_context();
  req->set_criticality(3);
  req->set_attempt_number(2);
  const auto* descriptor = req->GetDescriptor();
  // Guards the test itself: a field added to RPC_Request fails here until it is set above and its
  // fate under clear() is settled in the expected text below.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    ASSERT_TRUE(req->GetReflection()->HasField(*req, descriptor->field(i))) << descriptor->field(i)->name();
  }
  call.req = std::move(req);

  {
    // clear() is called with the call's lock held; the block releases it before the checks below.
    std::lock_guard lock(call.mu);
    call.clear();
  }
  // Among the fields that must be gone are the id, deadline, trace data, security header,
  // extensions and stream header. The privacy context stays even though it is empty, since
  // presence alone counts.
  EXPECT_EQ(DecodeCallTestHeader(*call.req),
            "type: 1\n"
            "method: \"/pkg.Svc/Get\"\n"
            "streaming: true\n"
            "checksum: 11\n"
            "payload_format: 4\n"
            "protocol_version: 2\n"
            "enhanced_hc: true\n"
            "scheduling_hash: 77\n"
            "disable_response_checksum: true\n"
            "header_checksum: 13\n"
            "allow_early_reject: true\n"
            "payload_display_when_private: true\n"
            "original_payload_size: 100\n"
            "max_response_payload_size: 200\n"
            "package_name: \"pkg\"\n"
            "privacy_context {\n"
            "}\n"
            "criticality: 3\n"
            "attempt_number: 2\n");
  EXPECT_EQ(call.args, nullptr);
  EXPECT_EQ(call.reply, nullptr);
  EXPECT_EQ(call.pay_value, nullptr);
  EXPECT_EQ(call.stream_queue, nullptr);
  EXPECT_FALSE(call.resp.has_id());
  EXPECT_EQ(call.request_len, 12);
  EXPECT_EQ(call.Err().message(), call.status.String());
  // String() prints the id only for a started call. The 9 comes from call.id, not from the header,
  // which held 7, and the name comes from service and method_name, not from the header's method.
  call.atomicStarted = 1;
  EXPECT_EQ(call.String(), "rpc.Call(/S.M, #0000000000000009, server)");
}

TEST(CallTest, ContextOnEachSide) {
  CallTestChannel channel;
  Call client;
  client.client = &channel;
  client.call_context = base::Background();
  client.user_context = base::Background();
  // A client call has both other contexts set here and still returns null: it never falls back to
  // them.
  EXPECT_EQ(Context(&client), nullptr) << "a client call without a parent context";
  base::ContextPtr parent = base::Background();
  client.InternalSetContext(parent);
  EXPECT_EQ(Context(&client), parent);

  Call server;
  server.call_context = base::Background();
  EXPECT_EQ(Context(&server), server.call_context);
  // On a server call InternalSetContext sets the user context, which then takes precedence over
  // the call context.
  server.InternalSetContext(base::Background());
  EXPECT_EQ(Context(&server), server.user_context);
}

// String() gives the raw title, while HTML() escapes both the title and the ampersand in the
// link's query. The id is larger than 32 bits can hold.
TEST(CallTest, CallLinkEscapesItsTitle) {
  const callLink link{"<script>x&y</script>", 123456789012};
  EXPECT_EQ(link.String(), "<script>x&y</script>");
  EXPECT_EQ(link.HTML().str(),
            "<a href=\"/requestz?rid=123456789012&amp;exp=1\">&lt;script&gt;x&amp;y&lt;/script&gt;</a>");
}

// Earlier tests of this binary leave threads running (a connection's timers, the background
// pool), and the fatal log starts the exit flush's thread: each death test's child is a fresh run
// of the binary, not a fork of this threaded process.
class CallDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CallDeathTest, ServerOnlyOperationsEndAClientCall) {
  CallTestChannel channel;
  Call client;
  client.client = &channel;
  struct Case {
    std::function<void()> use;
    const char* text;
  };
  // The texts are matched as regular expressions against the child's standard error.
  const Case cases[] = {
      {[&] { (void)client.Signed(); }, "rpc: Signed only available in Server"},
      {[&] { (void)client.LocalAddr(); }, "rpc: LocalAddr only available in Server"},
      {[&] { (void)client.StreamingVenTrox(); }, "rpc: StreamingVenTrox only available in Server"},
      {[&] { client.Tracef("retrying %d", 1); }, "rpc: Tracef only available in Server"},
      {[&] { client.LazyLog(nullptr, false); }, "rpc: LazyLog only available in Server"},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the loop goes on to the next case and the parent's
    // logging is not set up by Init.
    EXPECT_DEATH(
        {
          base::log::Init();  // the standard-error sink
          c.use();
        },
        c.text);
  }
}

// The asterisk is escaped because the expected text is a regular expression.
TEST_F(CallDeathTest, NullCallEndsTheProcess) {
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        Context(nullptr);
      },
      "cannot get context from a nil \\*rpc.Call; this indicates API misuse");
}

}  // namespace
}  // namespace rpc
