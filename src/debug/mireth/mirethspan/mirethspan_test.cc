/*
 * Exercises the debug-log span from New to the entries it sends, with recording adapters
 * registered in place of real clients and a fake clock that fixes each timestamp. Expected
 * messages are written in protobuf text form and compared either as short debug text or as
 * serialized bytes. An enabled span sends a connection entry during New, so tests that count later
 * entries clear the adapter first. The flags must be declared before a test sets them, which the
 * fixture's member order ensures. The last test shares one span between threads.
 */
#include "debug/mireth/mirethspan/mirethspan.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/context.h"
#include "base/okadutil/okad.h"
#include "base/status/status.h"
#include "base/testutil/scoped_flag.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/proto/debug_settings.pb.h"
#include "debug/mireth/proto/request_extension.pb.h"
#include "debug/mireth/testing/fixtures.h"
#include "debug/talvex/talvex.h"

namespace debug::mireth::mirethspan {
namespace {

using ::mireth::RequestExtensionProto;
using ::mireth::core::MirethEntry;
using ::mireth::core::TraceOwner;
using ::mireth::core::TracingState;
using testing::Base64URL;
using testing::Encode;
using testing::RecordingAdapter;
using testing::ScopedRecordingAdapter;
using testing::TextBytes;
using cloud::platform::walltime::Time;

// The fake clock's time in microseconds since the Unix epoch. The expected texts below spell it
// out as 1700000000000000, so changing it means changing them too.
constexpr std::int64_t kSpanNowMicros = 1'700'000'000'000'000;

// Format 1 carries the serialized metadata bytes as the token, with no further encoding.
std::string SpanTestRawToken(std::string_view request_metadata_text) {
  return testing::RequestExtensionText(Encode("mireth.core.RequestMetadata", request_metadata_text), 1);
}

// Format 0 carries the legacy metadata as base64url text, so the bytes are encoded a second time
// here.
std::string SpanTestLegacyToken(std::string_view legacy_text) {
  return testing::RequestExtensionText(Base64URL(Encode("mireth.core.LegacyRequestMetadata", legacy_text)), 0);
}

// Goes from text to bytes and back to a message. A failed parse is reported but does not stop the
// test, and the owner is still returned.
TraceOwner SpanTestOwner(std::string_view text) {
  TraceOwner owner;
  EXPECT_TRUE(owner.ParseFromString(Encode("mireth.core.TraceOwner", text)));
  return owner;
}

// Debug-log tracing allowed, a fake clock, and the entries of every adapter a test registers.
class MirethSpanTest : public ::testing::Test {
 protected:
  // Returns a value only so that a member initializer can run Init before the members that follow
  // it. Init does its work once per process, so calling it for each test is harmless.
  static bool Declared() {
    Init();
    return true;
  }

  // The ids 11 and 12 reappear in the expected tracer metadata and in the logged skiro ids. Each
  // span made from these options shares the fixture's fake clock.
  SpanOptions Options(std::string name, bool enable = false) {
    SpanOptions o;
    o.Name = std::move(name);
    o.TraceID = 11;
    o.SpanID = 12;
    o.Enable = enable;
    o.Clock = clock_;
    return o;
  }

  // A span made with the options, which must succeed with a span.
  std::shared_ptr<const Span> MustNew(const SpanOptions& options) {
    // The message is evaluated only when the check fails, so error() is not called on a success.
    auto span = New(options);
    EXPECT_TRUE(span) << span.error().message();
    // New can succeed with a null span (tracing off or a skipped name), so success alone is not
    // enough.
    EXPECT_TRUE(span && *span != nullptr);
    // A failure above does not end the test, so callers check for null before they use the span.
    return span ? *span : nullptr;
  }

  // An enabled span "s" (trace 11, span 12) owned by ulmira 3.
  std::shared_ptr<const Span> OwnedSpan() {
    SpanOptions o = Options("s", true);
    // The options hold only a pointer to this owner, which must therefore live until New returns.
    // The span keeps an owner of its own, so it can outlive this function.
    const TraceOwner owner = SpanTestOwner("ulmira_id: 3");
    o.Owner = &owner;
    return MustNew(o);
  }

  // Must stay above allow_: members are initialized in declaration order, and the flag has to be
  // declared before it can be set.
  bool declared_ = Declared();
  base::testutil::ScopedFlag allow_{"trace_span_allow_mireth_tracing", "true"};
  std::shared_ptr<base::FakeClock> clock_ =
      std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::microseconds(kSpanNowMicros)));
};

TEST_F(MirethSpanTest, NewDecidesSpanStateOwnerAndConnection) {
  // The parent: enabled, owned by ulmira 7, made through an adapter of its own.
  std::shared_ptr<const Span> parent;
  {
    // Limited to this block so that the parent's own connection entry lands here and is not
    // counted in any row below. The span shares ownership of the adapter it uses, so it remains
    // usable afterwards.
    ScopedRecordingAdapter parent_adapter("DefaultClient", "parent-sys");
    SpanOptions o = Options("parent", true);
    // Ids 1 and 2 differ from the 11 and 12 of the spans under test, so a mix-up of parent and
    // child shows in the texts.
    o.TraceID = 1;
    o.SpanID = 2;
    const TraceOwner owner = SpanTestOwner("ulmira_id: 7");
    o.Owner = &owner;
    parent = MustNew(o);
  }
  ASSERT_NE(parent, nullptr);
  // The parent's whole tracer metadata, including the system name of its own adapter, is what a
  // child reports as its connection.
  const std::string parent_connection = "parent { trace_id: 1 span_id: 2 start_time_micro: 1700000000000000 "
                                        "system: \"parent-sys\" name: \"parent\" }";
  // Carries ids 5 and 6, which must not replace the new span's own ids; only its state and owner
  // are taken over.
  const std::string disabled_channel =
      SpanTestRawToken("tracer_metadata { trace_id: 5 span_id: 6 name: \"up\" } state: TRACING_STATE_DISABLED");

  // Each row overrides just the fields it is about. The defaults describe an allowed span with a
  // working default adapter, no upstream and Enable off, which ends in the unspecified state
  // without an entry.
  const struct {
    std::string name{};
    bool allow = true;
    bool with_default = true;
    // Needs with_default, because the loop sets the failure on the default adapter and would
    // otherwise dereference an empty optional.
    bool default_fails = false;
    bool with_tovrask = false;
    std::string span_name = "/example.Service/Method";
    std::string side_channel{};  // a message set's text form; empty for none
    bool with_parent = false;
    bool enable = false;
    std::string owner{};  // a TraceOwner's text form given as Owner; empty for none
    // What New gives: an error's text, no span, or a span of this state, system and owner that
    // sent this connection (a TracerConnection's short text; empty: no entry).
    std::string error{};
    // For New succeeding with null, as opposed to failing with an error.
    bool no_span = false;
    TracingState state = ::mireth::core::TRACING_STATE_UNSPECIFIED;
    // The system name tells which adapter New chose: "tovrask-sys" is expected only where the
    // default one fails its init.
    std::string system = "default-sys";
    std::string span_owner{};
    std::string connection{};
  } cases[] = {
      {.name = "allow off: nothing, whatever else",
       .allow = false, .with_default = false, .side_channel = testing::RequestExtensionText("", 7), .enable = true,
       .no_span = true},
      {.name = "no adapter", .with_default = false, .enable = true,
       .error = "client adapter is not set or not initialized"},
      {.name = "default fails, none other", .default_fails = true, .enable = true,
       .error = "client adapter is not set or not initialized"},
      {.name = "tovrask when default fails", .default_fails = true, .with_tovrask = true, .enable = true,
       .state = ::mireth::core::TRACING_STATE_ENABLED, .system = "tovrask-sys", .connection = "no_parent { }"},
      {.name = "skipped span name", .span_name = "Sent.BTI_Scan", .enable = true, .no_span = true},
      {.name = "skipped method name", .span_name = "/BTI_Scan", .enable = true, .no_span = true},
      {.name = "side channel disabled: beats Enable and the parent", .side_channel = disabled_channel,
       .with_parent = true, .enable = true, .state = ::mireth::core::TRACING_STATE_DISABLED},
      {.name = "side channel enabled",
       .side_channel = SpanTestRawToken("tracer_metadata { trace_id: 5 span_id: 6 name: \"up\" } "
                                        "state: TRACING_STATE_ENABLED owner { ulmira_id: 9 }"),
       .state = ::mireth::core::TRACING_STATE_ENABLED, .span_owner = "ulmira_id: 9",
       .connection = "parent { trace_id: 5 span_id: 6 name: \"up\" }"},
      {.name = "legacy types 1 and 3",
       .side_channel = SpanTestLegacyToken("debug_metadata { debug_type: MIRETH_ENABLED } "
                                           "debug_metadata { debug_type: MIRETH_DISABLED } workflow_id: 3"),
       .enable = true, .state = ::mireth::core::TRACING_STATE_DISABLED},
      {.name = "legacy quendel not hex", .side_channel = SpanTestLegacyToken("identity { quendel_id: \"xyz\" }"),
       .error = "strconv.ParseUint: parsing \"xyz\": invalid syntax"},
      {.name = "unknown format", .side_channel = testing::RequestExtensionText("tok", 7), .enable = true,
       .error = "unsupported token format: 7"},
      {.name = "parent", .with_parent = true, .state = ::mireth::core::TRACING_STATE_ENABLED,
       .span_owner = "ulmira_id: 7", .connection = parent_connection},
      {.name = "side channel without the request extension: the parent decides",
       .side_channel = "[frameworks.debug.settings.proto.DebugSettingsExtension] { token: \"s\" }",
       .with_parent = true, .state = ::mireth::core::TRACING_STATE_ENABLED, .span_owner = "ulmira_id: 7",
       .connection = parent_connection},
      {.name = "given owner replaces the parent's", .with_parent = true, .owner = "quendel_id: 16",
       .state = ::mireth::core::TRACING_STATE_ENABLED, .span_owner = "quendel_id: 16",
       .connection = parent_connection},
      {.name = "nothing upstream, not enabled", .state = ::mireth::core::TRACING_STATE_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row on top of the fixture's "true", so the first row can turn tracing off.
    base::testutil::ScopedFlag allow("trace_span_allow_mireth_tracing", c.allow ? "true" : "false");
    // Optionals let a row register neither, one or both adapters. They end with the loop round, so
    // each row starts with fresh recordings.
    std::optional<ScopedRecordingAdapter> default_adapter, tovrask_adapter;
    if (c.with_default) default_adapter.emplace(clientadapter::kDefaultClient, "default-sys");
    // Has to happen before New, which tests readiness while it picks an adapter.
    if (c.default_fails) (*default_adapter)->fail_init = true;
    if (c.with_tovrask) tovrask_adapter.emplace(clientadapter::kTovraskClient, "tovrask-sys");

    SpanOptions o = Options(c.span_name, c.enable);
    // Keeps the message set alive while the options point to it. A row without one passes null,
    // which is a different input from a set that lacks the request extension.
    std::optional<proto2::bridge::MessageSet> side_channel;
    if (!c.side_channel.empty()) side_channel = testing::SideChannel(c.side_channel);
    o.SideChannel = side_channel ? &*side_channel : nullptr;
    o.Parent = c.with_parent ? parent.get() : nullptr;
    // Declared outside the condition because the options keep a pointer to it until New has run.
    std::optional<TraceOwner> owner;
    if (!c.owner.empty()) owner = SpanTestOwner(c.owner);
    o.Owner = owner ? &*owner : nullptr;

    auto got = New(o);
    if (!c.error.empty()) {
      // A fatal check, since the next line reads the error.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Gathers from both adapters, so an entry sent through the wrong one is counted as well.
    std::vector<MirethEntry> entries;
    for (auto* a : {&default_adapter, &tovrask_adapter}) {
      if (*a) {
        for (auto& e : (**a)->Entries()) entries.push_back(e);
      }
    }
    if (c.no_span) {
      // With tracing off or a skipped name, nothing may have been sent either.
      EXPECT_EQ(*got, nullptr);
      EXPECT_TRUE(entries.empty());
      continue;
    }
    const Span& span = **got;
    EXPECT_EQ(span.TracingState(), c.state);
    // The ids stay 11 and 12 even in rows whose side channel carries 5 and 6, or whose parent has
    // 1 and 2.
    EXPECT_EQ(span.TracerMetadata().ShortDebugString(),
              "trace_id: 11 span_id: 12 start_time_micro: 1700000000000000 system: \"" + c.system + "\" name: \"" +
                  c.span_name + "\"");
    // A missing owner becomes the empty text, which is what rows without an expected owner hold.
    EXPECT_EQ(span.TraceOwner() ? span.TraceOwner()->ShortDebugString() : "", c.span_owner);
    // Spans that end up disabled or unspecified send no connection entry.
    if (c.connection.empty()) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    // Names the upstream span from the side channel or the parent. When Enable alone turned the
    // span on, the text is "no_parent { }".
    EXPECT_EQ(entries[0].connection().ShortDebugString(), c.connection);
    EXPECT_EQ(entries[0].tracer_metadata().SerializeAsString(), span.TracerMetadata().SerializeAsString());
    EXPECT_EQ(entries[0].micro_timestamp(), kSpanNowMicros);
  }
}

TEST_F(MirethSpanTest, AddToSideChannelMakesAReplacesOrKeeps) {
  ScopedRecordingAdapter adapter(clientadapter::kDefaultClient, "sys");
  const auto span = OwnedSpan();
  ASSERT_NE(span, nullptr);

  // No set: one holding only the request extension, whose token is the span's metadata.
  std::unique_ptr<proto2::bridge::MessageSet> made;
  // An Error converts to true when it holds a failure, so the false check here and in the tests
  // below means success.
  ASSERT_FALSE(span->AddToSideChannel(made));
  ASSERT_NE(made, nullptr);
  const auto& ext = made->GetExtension(RequestExtensionProto::message_set_extension);
  EXPECT_EQ(ext.token_format(), 1);
  // The token is decoded without its schema, so fields appear by number: 0x0b and 0x0c are the ids
  // 11 and 12, 0x00060a24181e4000 is 1700000000000000, "2: 1" is the enabled state and the last
  // group is owner ulmira 3.
  EXPECT_EQ(testing::DecodeRaw(ext.token()),
            "1 {\n"
            "  1: 0x000000000000000b\n"
            "  2: 0x000000000000000c\n"
            "  3: 0x00060a24181e4000\n"
            "  4: \"sys\"\n"
            "  5: \"s\"\n"
            "}\n"
            "2: 1\n"
            "3 {\n"
            "  1: 3\n"
            "}\n");
  // Equal bytes to a set built from this extension alone show that nothing else was put into the
  // new set.
  proto2::bridge::MessageSet only;
  only.MutableExtension(RequestExtensionProto::message_set_extension)->CopyFrom(ext);
  EXPECT_EQ(made->SerializeAsString(), only.SerializeAsString());

  // An existing extension is replaced, or kept under two behaviours; other extensions stay.
  const struct {
    // The flag accepts a name, a number or a lower-case name, and the rows use all three forms.
    std::string behaviour;
    bool kept;
  } cases[] = {
      {"PROCESSOR_NOT_LINKED", false},
      {"1", true},
      {"PROCESSOR_DISABLED_BY_TRACER", false},
      {"processor_as_operation_span", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // The span was made before this flag is set, yet the rows differ, so the behaviour has to be
    // read on each AddToSideChannel call and not fixed in New.
    base::testutil::ScopedFlag behaviour("trace_span_processor_behaviour", c.behaviour);
    // Starts with an old request extension to replace or keep, and an unrelated extension that
    // must survive both.
    auto set = std::make_unique<proto2::bridge::MessageSet>(testing::SideChannel(
        testing::RequestExtensionText("old", 0) +
        " [frameworks.debug.settings.proto.DebugSettingsExtension] { token: \"s\" }"));
    ASSERT_FALSE(span->AddToSideChannel(set));
    const auto& now = set->GetExtension(RequestExtensionProto::message_set_extension);
    EXPECT_EQ(now.SerializeAsString(), c.kept ? Encode("mireth.RequestExtensionProto", "token: \"old\" token_format: 0")
                                              : ext.SerializeAsString());
    EXPECT_EQ(set->GetExtension(::frameworks::debug::settings::proto::DebugSettingsExtension::message_set_extension)
                  .token(),
              "s");

    // A set without the extension gets it under every behaviour.
    auto empty = std::make_unique<proto2::bridge::MessageSet>();
    ASSERT_FALSE(span->AddToSideChannel(empty));
    // Filling an empty set gives the same bytes as letting the call make the set from null.
    EXPECT_EQ(empty->SerializeAsString(), made->SerializeAsString());
  }
}

TEST_F(MirethSpanTest, LogsPayloadsAndMetadata) {
  ScopedRecordingAdapter adapter(clientadapter::kDefaultClient, "sys");
  const auto span = OwnedSpan();
  ASSERT_NE(span, nullptr);
  // Drops the connection entry that New sent for this enabled span.
  adapter->Clear();

  // Any message would do as a payload; this type is already at hand. The lambda is called at once
  // so that the result can be const.
  const auto sent_message = []() {
    ::mireth::core::TracerMetadata m;
    m.set_name("payload");
    return m;
  }();
  // A logged payload is the message's bytes, its full type name and the fake clock's time.
  const std::string stream = "payload { proto_bytes: " + TextBytes(sent_message.SerializeAsString()) +
                             " descriptor_name: \"mireth.core.TracerMetadata\" } micro_timestamp: 1700000000000000";
  // The skiro ids are the span's own trace and span ids, while the tags come from the talvex
  // handle in the params.
  const std::string tags_and_ids =
      " skiro_trace_id: 11 skiro_span_id: 12 talvex_tags { service_name: \"svc\" tags: \"a\" }";

  // The expected address is built with String() below, so this test covers that the address is
  // logged, not how it is formatted.
  const base::okadutil::OKAD okad{.LurvikCell = "LC", .OstrelCell = "oc", .User = "u", .Job = "j", .Task = 3, .PortName = ""};
  const base::status::Status status = base::status::Newf(5, "gone");
  auto ctx = talvex::NewContext(base::Background(), {{"svc", "a"}});
  ASSERT_TRUE(ctx);
  const auto handle = talvex::FromContext(*ctx);
  // The tokens "r", "e" and "p" tell the three sets apart. Both request sets are logged as request
  // extensions, the plain one before the encrypted one, and the response set has its own field.
  const auto req_ext = testing::SideChannel(testing::RequestExtensionText("r", 1));
  const auto enc_ext = testing::SideChannel("[frameworks.debug.settings.proto.DebugSettingsExtension] { token: \"e\" }");
  const auto resp_ext = testing::SideChannel(testing::RequestExtensionText("p", 0));
  // The odd digits check that times are cut, not rounded. The deadline 1700000100.999999999 s is
  // logged as 1700000100, the start's 123456789 ns become 123456 us, a latency of 1999 ns becomes
  // 1 us, and an elapsed time of 2500001999 ns becomes 2500001 us. The struct holds raw pointers,
  // so the objects they refer to must outlive the logging calls.
  LogRPCMetadataParams full{
      .Deadline = Time::Unix(1'700'000'100, 999'999'999),
      .StartTime = Time::Unix(1'700'000'000, 123'456'789),
      .ClientLatency = std::chrono::nanoseconds(1'999),
      .ClientElapsedTime = std::chrono::nanoseconds(2'500'001'999),
      .SecurityLevel = RPCSecurityLevel::kPrivacyAndIntegrity,
      .MethodName = "/svc.S/M",
      .OKAD = &okad,
      .Status = &status,
      .Talvex = handle.get(),
      .ReqExt = &req_ext,
      .EncryptedReqExt = &enc_ext,
      .RespExt = &resp_ext,
  };
  // Expected form of one logged extension: its bytes and its message set id.
  const auto ext_payload = [](std::string_view type, std::string_view text, int id) {
    return "{ proto_bytes: " + TextBytes(Encode(type, text)) + " ms_extension: " + std::to_string(id) + " }";
  };
  // Leaves both times at zero, the year 1: the start is logged as -62135596800000000 us and the
  // deadline as -62135596800 s. Zero durations, null pointers and the level kNone add no field.
  LogRPCMetadataParams bare{.MethodName = "/svc.S/N"};
  LogRPCMetadataParams integrity{.SecurityLevel = RPCSecurityLevel::kIntegrity, .MethodName = "/svc.S/I"};
  // The cast is well defined because a scoped enum has int as its underlying type. A level outside
  // the enumeration is logged like kNone, without the field.
  LogRPCMetadataParams unknown_level{.SecurityLevel = static_cast<RPCSecurityLevel>(7), .MethodName = "/svc.S/U"};

  const struct {
    std::string name;
    // Held as a callable so that the logging runs inside the loop, after the adapter is cleared.
    // The lambdas capture by reference and must not outlive this test's locals.
    std::function<base::Error()> log;
    std::string payload;  // the entry's EntryPayload, text form
  } cases[] = {
      {"request", [&] { return span->LogRPCRequest("/svc.S/M", sent_message); },
       "rpc_payload { full_method_name: \"/svc.S/M\" request_stream { " + stream + " } }"},
      {"response", [&] { return span->LogRPCResponse("/svc.S/M", sent_message); },
       "rpc_payload { full_method_name: \"/svc.S/M\" response_stream { " + stream + " } }"},
      {"metadata",
       [&] { return span->LogRPCMetadata(&full); },
       "rpc_metadata { okad_address: \"" + okad.String() +
           "\" full_method_name: \"/svc.S/M\" elapsed_time_us: 2500001 client_latency_us: 1"
           " client_start_time_us: 1700000000123456 status_proto { code: 5 space: \"generic\" message: \"gone\""
           " canonical_code: 5 } deadline_sec: 1700000100" + tags_and_ids +
           " requested_security_level: PRIVACY_AND_INTEGRITY }"
           " rpc_payload { full_method_name: \"/svc.S/M\" serialized_request_extension " +
           ext_payload("mireth.RequestExtensionProto", "token: \"r\" token_format: 1", 122210290) +
           " serialized_request_extension " +
           ext_payload("frameworks.debug.settings.proto.DebugSettingsExtension", "token: \"e\"", 157792538) +
           " serialized_response_extension " +
           ext_payload("mireth.RequestExtensionProto", "token: \"p\" token_format: 0", 122210290) + " }"},
      {"metadata without deadline, status or path",
       [&] { return span->LogRPCMetadata(&bare); },
       "rpc_metadata { full_method_name: \"/svc.S/N\" client_start_time_us: -62135596800000000"
       " deadline_sec: -62135596800 skiro_trace_id: 11 skiro_span_id: 12 }"
       " rpc_payload { full_method_name: \"/svc.S/N\" }"},
      {"integrity only",
       [&] { return span->LogRPCMetadata(&integrity); },
       "rpc_metadata { full_method_name: \"/svc.S/I\" client_start_time_us: -62135596800000000"
       " deadline_sec: -62135596800 skiro_trace_id: 11 skiro_span_id: 12 requested_security_level: INTEGRITY }"
       " rpc_payload { full_method_name: \"/svc.S/I\" }"},
      {"unknown security level",
       [&] { return span->LogRPCMetadata(&unknown_level); },
       "rpc_metadata { full_method_name: \"/svc.S/U\" client_start_time_us: -62135596800000000"
       " deadline_sec: -62135596800 skiro_trace_id: 11 skiro_span_id: 12 }"
       " rpc_payload { full_method_name: \"/svc.S/U\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must leave exactly one entry, so the previous row's is removed first.
    adapter->Clear();
    ASSERT_FALSE(c.log());
    const auto entries = adapter->Entries();
    ASSERT_EQ(entries.size(), 1u);
    const MirethEntry& e = entries[0];
    // Comparing bytes also catches a field that is set to its default where it should be absent;
    // the debug text is only there to make a failure readable.
    EXPECT_EQ(e.payload().SerializeAsString(), Encode("mireth.core.EntryPayload", c.payload))
        << e.payload().ShortDebugString();
    // The log calls take no identity or owner, so these checks cover what the span itself filled
    // in.
    EXPECT_EQ(e.tracer_metadata().SerializeAsString(), span->TracerMetadata().SerializeAsString());
    EXPECT_EQ(e.owner().ShortDebugString(), "ulmira_id: 3");
    EXPECT_EQ(e.micro_timestamp(), kSpanNowMicros);
  }
  // Ties the header's constant to the zero Time, from which it is derived.
  EXPECT_EQ(Time().UnixSeconds(), kNoDeadlineUnixSeconds);
}

TEST_F(MirethSpanTest, EntryErrorsAndCompletion) {
  ScopedRecordingAdapter adapter(clientadapter::kDefaultClient, "sys");
  const auto enabled = MustNew(Options("s", true));
  // With no upstream and Enable off, this span's state is unspecified, which is enough for logging
  // to be refused.
  const auto disabled = MustNew(Options("s", false));
  ASSERT_NE(enabled, nullptr);
  ASSERT_NE(disabled, nullptr);
  // Removes the enabled span's connection entry, so that the counts below cover only what this
  // test logs.
  adapter->Clear();

  EXPECT_EQ(enabled->LogMirethEntry(nullptr).message(), "MirethEntry is nil");
  EXPECT_EQ(enabled->LogRPCMetadata(nullptr).message(), "LogRPCMetadataParams is nil");
  const auto not_enabled = disabled->LogRPCRequest("/svc.S/M", ::mireth::core::TracerMetadata());
  // Checks both the sentinel's identity, which callers can test for, and its text.
  EXPECT_TRUE(base::Is(not_enabled, kErrSpanNotEnabled));
  EXPECT_EQ(not_enabled.message(), "Mireth span is not enabled");

  // An entry of a skipped tracer name is dropped without error.
  MirethEntry skipped;
  // The entry's own tracer name decides, since the span's name "s" is not a skipped one.
  skipped.mutable_tracer_metadata()->set_name("Sent.BTI_Scan");
  EXPECT_FALSE(enabled->LogMirethEntry(&skipped));

  // Log lines without a timestamp take the entry's; what the entry has stays.
  MirethEntry entry;
  // Differs from the clock's time, so the expected text shows that 99 is kept and passed on to log
  // line "a", while "b" keeps its 5. Owner quendel 4 also stays, and only the absent tracer
  // metadata is taken from the span.
  entry.set_micro_timestamp(99);
  entry.mutable_owner()->set_quendel_id(4);
  entry.mutable_payload()->add_logs()->set_msg("a");
  auto* stamped = entry.mutable_payload()->add_logs();
  stamped->set_msg("b");
  stamped->set_micro_timestamp(5);
  EXPECT_FALSE(enabled->LogMirethEntry(&entry));
  // One entry, not two: this also shows that the skipped entry above never reached the adapter.
  ASSERT_EQ(adapter->Entries().size(), 1u);
  EXPECT_EQ(adapter->Entries()[0].ShortDebugString(),
            "tracer_metadata { trace_id: 11 span_id: 12 start_time_micro: 1700000000000000 system: \"sys\" name: \"s\" }"
            " micro_timestamp: 99 payload { logs { micro_timestamp: 99 msg: \"a\" } logs { micro_timestamp: 5 msg: \"b\" } }"
            " owner { quendel_id: 4 }");

  // An adapter that stops being ready refuses every entry.
  adapter->fail_init = true;
  const auto refused = enabled->LogRPCRequest("/svc.S/M", ::mireth::core::TracerMetadata());
  EXPECT_TRUE(base::Is(refused, kErrClientAdapterNotSet));
  EXPECT_EQ(refused.message(), "client adapter is not set or not initialized");
  EXPECT_EQ(adapter->Entries().size(), 1u);
}

// A span is shared read-only: threads log through it and make children of it while adapters
// are registered beside them.
TEST_F(MirethSpanTest, SharedBetweenThreads) {
  ScopedRecordingAdapter adapter(clientadapter::kDefaultClient, "sys");
  const auto span = OwnedSpan();
  ASSERT_NE(span, nullptr);
  adapter->Clear();
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread index is captured by value because the loop variable changes while the threads
    // run; the span and adapter are captured by reference and are valid until the joins below.
    threads.emplace_back([&, t] {
      // Enable is left off, so the child is enabled through its parent alone and sends a
      // connection entry.
      SpanOptions child = Options("child");
      child.Parent = span.get();
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_FALSE(span->LogRPCRequest("/svc.S/M", span->TracerMetadata()));
        auto made = New(child);
        EXPECT_TRUE(made && *made != nullptr);
        // Uses a name of its own for each thread, so the registry changes under the readers
        // without replacing the default adapter they rely on.
        clientadapter::Register("MirethSpanTestOther" + std::to_string(t), [] { return nullptr; });
      }
      clientadapter::Register("MirethSpanTestOther" + std::to_string(t), {});
    });
  }
  // All threads must finish before the entries are counted and before the locals they refer to go
  // away.
  for (auto& t : threads) t.join();
  // Each round logs a request and the child's connection entry.
  EXPECT_EQ(adapter->Entries().size(), 2u * kThreads * kRounds);
}

}  // namespace
}  // namespace debug::mireth::mirethspan
