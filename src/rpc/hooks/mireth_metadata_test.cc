// The debug-log metadata record of a call, read back as the call's debug-log span logs it.
#include "rpc/hooks/mireth_metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/status/status.h"
#include "base/testutil/scoped_flag.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/testing/fixtures.h"
#include "debug/talvex/talvex.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"

namespace rpc {
namespace {

namespace mirethspan = debug::mireth::mirethspan;
namespace mtesting = debug::mireth::testing;
using ::mireth::core::RPCMetadata;

// 1,700,000,000 s plus 250 ms. The quarter second shows that the deadline is logged in whole
// seconds: 90 s later is 1,700,000,090.25, expected as 1,700,000,090.
constexpr std::int64_t kStartMicros = 1'700'000'000'250'000;

// The call lives in an inner block and is destroyed before the record is read, so a pointer left
// aimed into the call would dangle by the time the span logs it.
TEST(MirethMetadataTest, TheSpanLogsTheCallsFactsAfterTheCallIsGone) {
  mirethspan::Init();
  base::testutil::ScopedFlag allow("trace_span_allow_mireth_tracing", "true");
  mtesting::ScopedRecordingAdapter adapter(debug::mireth::clientadapter::kDefaultClient, "sys");
  mirethspan::SpanOptions options;
  options.Name = "s";
  options.TraceID = 11;
  options.SpanID = 12;
  options.Enable = true;
  auto span = mirethspan::New(options);
  ASSERT_TRUE(span && *span != nullptr);
  // Drops what was recorded up to here, so that the count of one entry below covers the metadata
  // alone.
  adapter->Clear();

  // Declared outside the block because it must outlive the call; optional because it can only be
  // filled inside.
  std::optional<mirethRPCMetadata> record;
  {
    const auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::microseconds(kStartMicros)));
    Call call;
    NewCallContext(call, base::Background(clock));
    call.ctx->SetDeadline(clock->Now() + std::chrono::seconds(90));
    call.start = clock->Now();
    // 2,500,001.999 microseconds, expected as 2,500,001: the conversion cuts the fraction off
    // instead of rounding.
    call.elapsed = std::chrono::nanoseconds(2'500'001'999);
    // 1.999 microseconds, expected as 1. It differs from the elapsed time so that swapping the two
    // fields would fail the test.
    call.elapsed_on_send = std::chrono::nanoseconds(1'999);
    call.status = base::status::Newf(5, "gone");
    auto tagged = debug::talvex::NewContext(base::Background(), {{"svc", "a"}});
    ASSERT_TRUE(tagged);
    call.set_talvex(debug::talvex::FromContext(*tagged));
    call.req_ext = std::make_shared<proto2::bridge::MessageSet>(
        mtesting::SideChannel(mtesting::RequestExtensionText("r", 1)));
    call.encrypted_req_ext = std::make_shared<proto2::bridge::MessageSet>(
        mtesting::SideChannel("[frameworks.debug.settings.proto.DebugSettingsExtension] { token: \"e\" }"));
    call.resp_ext = std::make_shared<proto2::bridge::MessageSet>(
        mtesting::SideChannel(mtesting::RequestExtensionText("p", 0)));
    // With both flags set, the expected level is the one for encryption.
    call.signed_ = call.encrypted = true;
    call.service = "svc.S";
    call.method_name = "M";
    call.remote_peer.OstrelCell = "OC";
    // A value that must not show up in the logged path, which is expected to carry "oc" in both
    // cell positions.
    call.remote_peer.PhysicalOstrelCell = "elsewhere";
    call.remote_peer.User = "u";
    call.remote_peer.Job = "j";
    call.remote_peer.Task = 3;
    // The factory requires this lock. Declared after `call`, the guard is destroyed first and
    // releases the mutex while it still exists.
    std::lock_guard lock(call.mu);
    record = createMirethLogRPCMetadataParams(call);
  }
  // These parameters point into `*record`, so the record has to stay in place until LogRPCMetadata
  // returns.
  const mirethspan::LogRPCMetadataParams params = record->Params();
  ASSERT_FALSE((*span)->LogRPCMetadata(&params));

  const auto entries = adapter->Entries();
  ASSERT_EQ(entries.size(), 1u);
  const RPCMetadata& m = entries[0].payload().rpc_metadata();
  EXPECT_EQ(m.full_method_name(), "svc.S.M");
  EXPECT_EQ(m.okad_address(), "/okad/oc/ostrel/oc/okad/u/j/3") << "the peer's cell names both cells";
  EXPECT_EQ(m.deadline_sec(), 1'700'000'090);
  EXPECT_EQ(m.client_start_time_us(), kStartMicros);
  EXPECT_EQ(m.elapsed_time_us(), 2'500'001);
  EXPECT_EQ(m.client_latency_us(), 1) << "the time to send";
  EXPECT_EQ(m.status_proto().message(), "gone");
  EXPECT_EQ(m.status_proto().code(), 5);
  ASSERT_EQ(m.talvex_tags_size(), 1);
  EXPECT_EQ(m.talvex_tags(0).service_name(), "svc");
  EXPECT_EQ(m.requested_security_level(), RPCMetadata::PRIVACY_AND_INTEGRITY);
  const auto& payload = entries[0].payload().rpc_payload();
  // One entry comes from `req_ext` and one from `encrypted_req_ext`.
  EXPECT_EQ(payload.serialized_request_extension_size(), 2) << "plain and encrypted request extensions";
  EXPECT_EQ(payload.serialized_response_extension_size(), 1);
}

// Runs the four combinations of the two flags on otherwise empty calls, which also shows what the
// record holds when the optional parts are missing.
TEST(MirethMetadataTest, SecurityLevelAndAbsentParts) {
  const struct {
    bool encrypted, is_signed;
    mirethspan::RPCSecurityLevel level;
  } cases[] = {
      {false, false, mirethspan::RPCSecurityLevel::kNone},
      {false, true, mirethspan::RPCSecurityLevel::kIntegrity},
      {true, true, mirethspan::RPCSecurityLevel::kPrivacyAndIntegrity},
      {true, false, mirethspan::RPCSecurityLevel::kPrivacyAndIntegrity},
  };
  for (const auto& c : cases) {
    Call call;  // no context, status, stats handle or extensions
    call.encrypted = c.encrypted;
    call.signed_ = c.is_signed;
    std::lock_guard lock(call.mu);
    const mirethRPCMetadata record = createMirethLogRPCMetadataParams(call);
    const mirethspan::LogRPCMetadataParams p = record.Params();
    // The flags are printed after a failure, so "10" means encrypted but not signed.
    EXPECT_EQ(p.SecurityLevel, c.level) << c.encrypted << c.is_signed;
    EXPECT_TRUE(p.Deadline.IsZero());
    EXPECT_EQ(p.Status, nullptr);
    EXPECT_EQ(p.Talvex, nullptr);
    EXPECT_EQ(p.ReqExt, nullptr);
    EXPECT_EQ(p.EncryptedReqExt, nullptr);
    EXPECT_EQ(p.RespExt, nullptr);
    // Unlike the pointers above, this one is set unconditionally, because the path is a plain
    // member of the record.
    ASSERT_NE(p.OKAD, nullptr);
    EXPECT_EQ(p.OKAD->Task, 0) << "the task is always given";
    EXPECT_EQ(p.MethodName, ".");
  }
}

}  // namespace
}  // namespace rpc
