/*
 * Exercises the propagation steps from their effects: returned statuses and copies, the context
 * left in the holder, trace snapshots and log lines. Some tests call the steps directly, others go
 * through privacy/propagation, which puts the on/off options in front of them. Contexts come from
 * StepsContextWithHolder or TracedRequest, and StoredContextText reads the holder back. Options
 * and limiters belong to the process, so tests set options through ScopedFlag and reset the
 * limiters before counting reports.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/talvex/talvex.h"
#include "privacy/privacycontext/limiters.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/propagation/propagation.h"
#include "privacy/testing/text_message.h"
#include "privacy/testing/traced_request.h"
#include "privacy/traceprivacycontextdelta/traceprivacycontextdelta.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::privacycontext {
namespace {

using base::testutil::ScopedFlag;
using privacy::testing::ExtensionsIn;
using privacy::testing::MessageFromText;
using privacy::testing::TracedRequest;

bool StepsTextHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of `lines` that hold `part`.
std::size_t StepsLinesWith(const std::vector<std::string>& lines, const std::string& part) {
  // Counts entries, not occurrences. An entry may itself span several lines of text, which is why
  // a searched part can contain a newline.
  std::size_t n = 0;
  for (const std::string& line : lines) n += StepsTextHas(line, part) ? 1 : 0;
  return n;
}

base::ContextPtr StepsContextWithHolder() {
  wrapper::Init();
  return wrapper::WithNewHolder(base::Background());
}

void StepsStore(const base::ContextPtr& ctx, const char* text) {
  // The message is gone when this returns, so what later steps read is what the holder kept.
  const auto pc = MessageFromText<PrivacyContext>(text);
  wrapper::Put(wrapper::FromContext(ctx).get(), &*pc);
}

std::string StoredContextText(const base::ContextPtr& ctx) {
  const auto pc = wrapper::Get(wrapper::FromContext(ctx).get(), PrivacyContext::SUT_DEBUG_REASON);
  return pc ? pc->ShortDebugString() : "<none>";
}

// Mixes fields the snapshots must show (confidentiality, is_primary, the in-process marker) with
// ones they must hide (ulmira_id, the acl_checking_context extension). It has an id, so
// MergeFromRequest does not make one.
constexpr const char* kArrivedContext = R"(
  ddt { confidentiality: CONFIDENTIALITY_PUBLIC }
  prequest { processing_purpose: PROCESSING_PURPOSE_UNSPECIFIED [ptoken.acl_checking_context] {} }
  sot { ulmira_keyed_mappings { ulmira_id: 42 is_primary: true } }
  pc_internal { in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET }
  id { rand_lo: 1 rand_hi: 2 })";

// Walks one request through both roles and then reads the snapshots back from the finished record.
TEST(PropagationStepsTest, TheFourStepsLeaveRedactedSnapshotsInCallOrder) {
  TracedRequest request;
  // Server side: the request arrives, an outgoing call is made, the response is returned, and
  // the outgoing call's answer arrives.
  auto arrived = MessageFromText<PrivacyContext>(kArrivedContext);
  MergeFromRequest(request.ctx(), &*arrived);
  const PrivacyContextResult sent = propagation::GetForRequest(request.ctx());
  // Fatal, because the following line dereferences `sent.pc`.
  ASSERT_TRUE(sent.status.ok()) << sent.status.message();
  EXPECT_FALSE(sent.pc->has_pc_internal());
  // The holder keeps its markers; only the copy sent loses them.
  EXPECT_TRUE(StepsTextHas(StoredContextText(request.ctx()), "in_process_metadata")) << StoredContextText(request.ctx());
  EXPECT_TRUE(propagation::GetForResponse(request.ctx()).status.ok());
  // Kept on the heap so that the test can destroy the message before the record is decoded.
  auto answer = std::make_unique<PrivacyContext>(*MessageFromText<PrivacyContext>(
      "ddt { confidentiality: CONFIDENTIALITY_CONFIDENTIAL } sot { ulmira_keyed_mappings { ulmira_id: 99 is_primary: true } }"));
  MergeFromResponse(request.ctx(), answer.get());
  // The record is made after the caller's message is gone: the snapshot owns what it shows.
  answer.reset();

  const std::string record = request.FinishAndDecode();
  EXPECT_TRUE(StepsTextHas(record, "channel_id: 0\n")) << record;
  const std::vector<std::string> snapshots = ExtensionsIn(record, "PrivacyContextTraceInfo");
  // Fatal, since the loop below indexes the four labels by snapshot number and a fifth snapshot
  // would read past the array.
  ASSERT_EQ(snapshots.size(), 4u) << record;
  const char* labels[] = {"Received", "Sending", "Returning", "Response_Received"};
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_TRUE(snapshots[i].starts_with(std::string("label: \"") + labels[i] + "\"\n")) << snapshots[i];
    EXPECT_TRUE(StepsTextHas(snapshots[i], "language: LANGUAGE_HALVANE\n")) << snapshots[i];
    // The identifying field has to vanish while the mapping around it stays, as the is_primary
    // checks below show.
    EXPECT_FALSE(StepsTextHas(snapshots[i], "ulmira_id")) << snapshots[i];
    EXPECT_FALSE(StepsTextHas(snapshots[i], "acl_checking_context")) << snapshots[i];
  }
  // The marker is still in "Received", at index 0, and gone from "Sending", at index 1, because it
  // is cleared between the two.
  EXPECT_TRUE(StepsTextHas(snapshots[0], "in_process_metadata: IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET")) << snapshots[0];
  EXPECT_TRUE(StepsTextHas(snapshots[0], "is_primary: true")) << snapshots[0];
  EXPECT_FALSE(StepsTextHas(snapshots[1], "in_process_metadata")) << snapshots[1];
  // The last snapshot shows the answer's own CONFIDENTIAL value, as the step logs the message that
  // came back.
  EXPECT_TRUE(StepsTextHas(snapshots[3], "confidentiality: CONFIDENTIALITY_CONFIDENTIAL")) << snapshots[3];
  EXPECT_TRUE(StepsTextHas(snapshots[3], "is_primary: true")) << snapshots[3];
}

// Both steps still work on such a span; the trace just stays empty of privacy records.
TEST(PropagationStepsTest, ASpanWithoutTracedBitsGetsNoSnapshotNorDelta) {
  TracedRequest request(/*with_holder=*/true, /*mask=*/0x0010);
  auto arrived = MessageFromText<PrivacyContext>(kArrivedContext);
  MergeFromRequest(request.ctx(), &*arrived);
  EXPECT_TRUE(propagation::GetForRequest(request.ctx()).status.ok());
  // Called directly, so a change record is attempted whether or not any defaults apply to this
  // request.
  traceprivacycontextdelta::TraceDelta(&request.span(), context::PrivacyContextDeltaTraceInfo::DEFAULT_ORIGIN_PRODUCT_ID,
                                       [](context::PrivacyContextDeltaTraceInfo& delta) { delta.set_product_id(3); });
  const std::string record = request.FinishAndDecode();
  // The package name is part of the type names of both snapshots and change records, so one search
  // covers the two kinds.
  EXPECT_FALSE(StepsTextHas(record, "privacy.context")) << record;
}

// Messages are compared along with codes, since code 9 stands for both a missing holder and
// propagation being off.
TEST(PropagationStepsTest, StatusesOfTheSteps) {
  struct Case {
    const char* name;
    bool holder;
    const char* stored;  // nullptr: nothing stored
    bool propagation;
    bool response;  // GetForResponse, else GetForRequest
    int code;
    const char* message;
  };
  const char* no_holder = "PrivacyContext misconfigured (PrivacyContext is null), could not get PrivacyContext.";
  // A context with only a prequest gives code 5 for a response: the backward copy leaves that part
  // out and nothing remains. The row without a holder for a request gets 9 only because the
  // defaults are inactive; active ones would return a new context and OK.
  const Case cases[] = {
      {"propagation off refuses a request copy", true, "ddt {}", false, false, 9, "propagation disabled"},
      {"propagation off refuses a response copy", true, "ddt {}", false, true, 9, "propagation disabled"},
      {"a response copy keeps no request part", true, "prequest { origin_associated_product_id: 3 }", true, true, 5,
       "No PrivacyContext found."},
      {"no holder for a response", false, nullptr, true, true, 9, no_holder},
      {"no holder for a request, defaults inactive", false, nullptr, true, false, 9, no_holder},
      {"a holder with nothing stored", true, nullptr, true, false, 5, "No PrivacyContext found."},
      {"a stored context is sent", true, "prequest { origin_associated_product_id: 3 }", true, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed here for the rows without a holder, which do not pass through StepsContextWithHolder.
    wrapper::Init();
    ScopedFlag propagation("ddt_rpc_propagation", c.propagation ? "true" : "false");
    base::ContextPtr ctx = c.holder ? StepsContextWithHolder() : base::Background();
    if (c.stored != nullptr) StepsStore(ctx, c.stored);
    const PrivacyContextResult result =
        c.response ? propagation::GetForResponse(ctx) : propagation::GetForRequest(ctx);
    EXPECT_EQ(result.status.CanonicalCode(), c.code);
    EXPECT_EQ(result.status.message(), c.message);
    // A copy must be present exactly when the code is 0.
    EXPECT_EQ(result.pc.has_value(), c.code == 0);
  }
}

// Two null arrivals must get different ids, which shows that the id is made per call.
TEST(PropagationStepsTest, AnArrivingContextWithoutIdGetsAFreshOne) {
  const base::ContextPtr first = StepsContextWithHolder();
  const base::ContextPtr second = StepsContextWithHolder();
  MergeFromRequest(first, nullptr);
  MergeFromRequest(second, nullptr);
  const auto stored_first = wrapper::Get(wrapper::FromContext(first).get(), PrivacyContext::SUT_DEBUG_REASON);
  const auto stored_second = wrapper::Get(wrapper::FromContext(second).get(), PrivacyContext::SUT_DEBUG_REASON);
  // Fatal, because the checks below dereference both optionals; && tests each one before reading
  // its id.
  ASSERT_TRUE(stored_first && stored_first->id().has_rand_lo() && stored_first->id().has_rand_hi());
  ASSERT_TRUE(stored_second && stored_second->has_id());
  EXPECT_FALSE(stored_first->id().has_quarter_hours_since_epoch());
  EXPECT_NE(stored_first->id().ShortDebugString(), stored_second->id().ShortDebugString());

  // The id is written into the caller's message; one that has an id keeps it.
  PrivacyContext without_id;
  MergeFromRequest(StepsContextWithHolder(), &without_id);
  EXPECT_TRUE(without_id.has_id());
  const base::ContextPtr third = StepsContextWithHolder();
  PrivacyContext with_id = *MessageFromText<PrivacyContext>("id { rand_lo: 5 rand_hi: 6 }");
  MergeFromRequest(third, &with_id);
  EXPECT_EQ(StoredContextText(third), "id { rand_lo: 5 rand_hi: 6 }");

  // Without a holder nothing is stored, nor is the caller's message changed.
  PrivacyContext untouched;
  // Both steps return at the holder check, before an id could be written.
  MergeFromRequest(base::Background(), &untouched);
  MergeFromResponse(base::Background(), &untouched);
  EXPECT_FALSE(untouched.has_id());
}

// Follows the limiters through several phases with a single log capture, so later phases add to
// the earlier counts.
TEST(PropagationStepsTest, CallsWithoutProductIdAreReportedAsOftenAsTheOptionSays) {
  const base::ContextPtr ctx = StepsContextWithHolder();
  StepsStore(ctx, "ddt {} id { rand_lo: 7 }");
  // Has to be set before the hook runs, as the hook copies the value. Resetting after the hook
  // would throw the limit of 2 away.
  ScopedFlag report("ddt_debug_log_missing_product_ids", "2");
  ResetMissingProductIdLimitersForTest();
  SetMissingProductIdLimits();  // the start-up hook
  base::testutil::LogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(GetForRequest(ctx).status.ok());
  // Three calls with a limit of 2 leave two reports. The expected part crosses the line break into
  // the stack trace.
  EXPECT_EQ(StepsLinesWith(log.lines(), "Sending RPC with Missing product id: PCID: rand_lo: 7 PrivacyAttributeSetter: (none)\n"
                                        "Stack trace: thread "),
            2u);

  // Before the hook runs a limiter lets its first call through; a product id 0 is "Zero".
  ResetMissingProductIdLimitersForTest();
  // This context has no id, and the outgoing step does not create one, hence "<nil>". The setter
  // is printed in multi-line form, which puts a newline before the closing parenthesis.
  StepsStore(ctx, "prequest { origin_associated_product_id: 0 "
                                                 "privacy_attributes_setter { source_pipeline_hokl: 9 } }");
  for (int i = 0; i < 2; ++i) GetForRequest(ctx);
  EXPECT_EQ(StepsLinesWith(log.lines(), "Sending RPC with Zero product id: PCID: <nil> PrivacyAttributeSetter: "
                                        "(source_pipeline_hokl: 9\n)"),
            1u);

  // A product id stops the reports; a zero option never starts them.
  ResetMissingProductIdLimitersForTest();
  StepsStore(ctx, "prequest { origin_associated_product_id: 4 }");
  GetForRequest(ctx);
  // Shadows the value 2 until the end of the test. The call with product id 4 never reached the
  // limiter, so only the zero option can hold this report back.
  ScopedFlag off("ddt_debug_log_missing_product_ids", "0");
  StepsStore(ctx, "ddt {}");
  GetForRequest(ctx);
  // Total over the whole capture: 2 + 1 from the earlier phases and none from the last two calls.
  EXPECT_EQ(StepsLinesWith(log.lines(), "product id"), 3u);
}

TEST(PropagationStepsTest, AnIncomingReportNamesTheCallFromItsStatsTags) {
  debug::talvex::Handle::Fields fields;
  fields.originator = "originating-job";
  fields.caller = "calling-user";
  fields.method = "Service.Method";
  // Placed before the PeerJob entry, so the lookup has to go by key and cannot just take the first
  // tag.
  debug::talvex::AppendTrackingEntry(fields.user_tracking_tag, "Other", "x");
  debug::talvex::AppendTrackingEntry(fields.user_tracking_tag, "PeerJob", "peer-job");
  const base::ContextPtr ctx = base::WithValue(StepsContextWithHolder(), &debug::talvex::kTalvexKey,
                                               std::make_shared<const debug::talvex::Handle>(fields));
  ScopedFlag report("ddt_debug_log_missing_product_ids", "1");
  // The hook is not run here: the option at 1 turns reporting on, and the fresh limiter lets one
  // report through.
  ResetMissingProductIdLimitersForTest();
  base::testutil::LogCapture log;
  // Arrives with an id, so the report says "Propagated" and prints that same id.
  PrivacyContext carried = *MessageFromText<PrivacyContext>("id { rand_lo: 5 rand_hi: 6 }");
  MergeFromRequest(ctx, &carried);
  EXPECT_EQ(StepsLinesWith(log.lines(),
                           "Missing upstream product id: RPC method: Service.Method; Peer user: calling-user; "
                           "Peer job: peer-job; Originator: originating-job; Propagated PCID: rand_lo: 5 rand_hi: 6; "
                           "PrivacyAttributeSetter: (none)"),
            1u)
      << (log.lines().empty() ? "" : log.lines()[0]);

  // A new id, and no stats tags at all.
  ResetMissingProductIdLimitersForTest();
  // A null message leads to a new id, whose value is not predictable, so the expected text stops
  // after "rand_lo: ".
  MergeFromRequest(StepsContextWithHolder(), nullptr);
  EXPECT_EQ(StepsLinesWith(log.lines(), "Missing upstream product id: RPC method: ; Peer user: ; Peer job: ; "
                                        "Originator: ; New PCID: rand_lo: "),
            1u);
}

TEST(PropagationStepsTest, StreamResponsesMergeOnlyWhileEveryBackwardSwitchIsOn) {
  struct Case {
    const char* name;
    bool propagation, backward, stream_backward;
    bool merged;
  };
  // Apart from the first row, each one turns off a single switch, so a switch that had no effect
  // would fail its own row.
  const Case cases[] = {
      {"all on", true, true, true, true},
      {"propagation off", false, true, true, false},
      {"backward off", true, false, true, false},
      {"stream backward off", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::ContextPtr ctx = StepsContextWithHolder();
    ScopedFlag propagation("ddt_rpc_propagation", c.propagation ? "true" : "false");
    ScopedFlag backward("ddt_go_backward_propagation", c.backward ? "true" : "false");
    ScopedFlag stream("ddt_rpc_stream_backward_propagation", c.stream_backward ? "true" : "false");
    const auto answer = MessageFromText<PrivacyContext>("ddt { confidentiality: CONFIDENTIALITY_PUBLIC }");
    propagation::MergeFromStreamResponse(ctx, &*answer);
    // The merge also works on a holder with nothing stored: the context then consists of the
    // answer's ddt part alone.
    EXPECT_EQ(StoredContextText(ctx), c.merged ? "ddt { confidentiality: CONFIDENTIALITY_PUBLIC }" : "<none>");
  }
}

}  // namespace
}  // namespace privacy::privacycontext
