/*
 * Runs the three message operations over a table of text-form messages and compares each record's
 * printed form, then checks the two situations that bypass normal recording: a null message and
 * the propagation flag turned off. Each table row builds its own context, with or without a
 * holder, so no row sees what another stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testutil/scoped_flag.h"
#include "privacy/monitoringdata/monitoringdata.h"
#include "privacy/monitoringdata/testdata/rpc_messages.pb.h"
#include "privacy/testing/text_message.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::monitoringdata {
namespace {

using privacy::testing::MessageFromText;

// Selects the operation and with it the message type: kRequest parses the row's text as a Request,
// the two response values parse it as a Response.
enum class Op { kRequest, kResponseServer, kResponseClient };

std::string MonitoringText(const std::shared_ptr<const MonitoringData>& data) {
  return data ? data->ShortDebugString() : "<none>";
}

TEST(MonitoringDataTest, RecordsWhatEachSideSaw) {
  struct Case {
    const char* name;
    Op op;
    const char* holder;   // the holder's stored context; nullptr: no holder, "-": a holder with nothing stored
    const char* message;  // the request or response, text form
    // The record's printed form. Fields print in field-number order, so an expectation has to list
    // them in that order and not in the order of the input.
    const char* want;
  };
  // The request rows without a holder also expect a protocol type, which follows the presence of a
  // stream header: UNARY_DREMKO without one, BIDI_DREMKO with one, even when it is empty. Product
  // id 0 counts as sent because presence decides, not the value. Purposes keep their arriving
  // order: [3, 1] is expected as PRODUCT_PERSONALIZATION, then PROVISION_OF_SERVICE.
  const Case cases[] = {
      {"a unary request without context where no holder exists", Op::kRequest, nullptr, "",
       R"(no_pc_wrapper: true protocol_type: "UNARY_DREMKO")"},
      {"a request without context, a holder", Op::kRequest, "-", "", "origin_product_id: -1"},
      {"a product id 0 the holder lacks", Op::kRequest, "-",
       "privacy_context { prequest { origin_associated_product_id: 0 } }",
       "has_prc: true origin_product_id: 0 default_origin_product_id_sent: true"},
      {"a product id the holder has", Op::kRequest, "prequest { origin_associated_product_id: 8 }",
       "privacy_context { prequest { origin_associated_product_id: 8 } }", "has_prc: true origin_product_id: 8"},
      {"a product id and no holder", Op::kRequest, nullptr,
       "privacy_context { prequest { origin_associated_product_id: 8 } }",
       R"(has_prc: true origin_product_id: 8 no_pc_wrapper: true protocol_type: "UNARY_DREMKO" )"
       "default_origin_product_id_sent: true"},
      {"a streamed request is read from its header, even an empty one", Op::kRequest, nullptr,
       "stream_header {} privacy_context { ddt {} }", R"(no_pc_wrapper: true protocol_type: "BIDI_DREMKO")"},
      {"a streamed request's header context", Op::kRequest, "-", "stream_header { privacy_context { sot {} } }",
       "origin_product_id: -1 has_sot: true"},
      {"every part of a context", Op::kResponseServer, nullptr,
       "privacy_context { ddt {} sot {} id {} compliance_policy_context {} "
       "policy_evaluation_results { policy_can_store_allowed_count: 2 } "
       "prequest { origin_associated_product_id: 5 processing_purpose: [3, 1] poe_enforced_return_policies: 1 "
       "semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION } }",
       "has_ddt: true has_prc: true origin_product_id: 5 has_privacy_context_id: true has_sot: true "
       "policy_evaluation_results { policy_can_store_allowed_count: 2 } processing_purpose: PRODUCT_PERSONALIZATION "
       "processing_purpose: PROVISION_OF_SERVICE poe_enforced_return_policies: DMA52 "
       "semantic_purpose: SEMANTIC_PURPOSE_ORGANIC_PERSONALIZATION has_cpc: true"},
      {"a client's product id is the holder's", Op::kResponseClient, "prequest { origin_associated_product_id: 6 }",
       "privacy_context { prequest { origin_associated_product_id: 5 } }", "has_prc: true origin_product_id: 6"},
      {"a holder without request part gives -1", Op::kResponseClient, "ddt {}",
       "privacy_context { prequest { origin_associated_product_id: 5 } }", "has_prc: true origin_product_id: -1"},
      {"a client without holder leaves it out", Op::kResponseClient, nullptr,
       "privacy_context { prequest { origin_associated_product_id: 5 } }", "has_prc: true"},
  };
  wrapper::Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ContextPtr ctx = base::Background();
    // Without a holder the plain background context is passed on, which is what the no_pc_wrapper
    // rows need.
    if (c.holder != nullptr) {
      ctx = wrapper::WithNewHolder(ctx);
      if (std::string(c.holder) != "-") {
        const auto stored = MessageFromText<PrivacyContext>(c.holder);
        wrapper::Put(wrapper::FromContext(ctx).get(), &*stored);
      }
    }
    std::shared_ptr<const MonitoringData> data;
    if (c.op == Op::kRequest) {
      const auto request = MessageFromText<testing::Request>(c.message);
      // The view only points into the message, so the message has to stay alive until the
      // operation returns; both share this scope.
      const RpcMessageView view = RpcMessageView::Of(*request);
      data = FromRequest(ctx, &view);
    } else {
      const auto response = MessageFromText<testing::Response>(c.message);
      const RpcMessageView view = RpcMessageView::Of(*response);
      // The server operation takes no context, so the holder column has no effect on its rows.
      data = c.op == Op::kResponseServer ? FromResponseServer(&view) : FromResponseClient(ctx, &view);
    }
    EXPECT_EQ(MonitoringText(data), c.want);
  }
}

TEST(MonitoringDataTest, PropagationOffGivesTheSharedEmptyRecordEverywhere) {
  wrapper::Init();
  const base::ContextPtr ctx = base::Background();
  // With propagation on, a null message gives no record at all. These checks must come before the
  // flag changes below, since with it off the same calls give the empty record.
  EXPECT_EQ(FromRequest(ctx, nullptr), nullptr);
  EXPECT_EQ(FromResponseServer(nullptr), nullptr);
  EXPECT_EQ(FromResponseClient(ctx, nullptr), nullptr);

  base::testutil::ScopedFlag off("ddt_rpc_propagation", "false");
  const auto request = MessageFromText<testing::Request>("privacy_context { ddt {} }");
  const RpcMessageView view = RpcMessageView::Of(*request);
  const std::shared_ptr<const MonitoringData> empty = FromPrivacyContext(nullptr);
  // Stops here on null, because the next line dereferences the record.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->ByteSizeLong(), 0u);
  for (const auto& data : {FromRequest(ctx, nullptr), FromRequest(ctx, &view), FromResponseServer(nullptr),
                           FromResponseClient(ctx, &view), FromPrivacyContext(view.own_context)}) {
    // This compares the pointers, not the contents: a separately built record without fields would
    // fail, which is how sharing is proved.
    EXPECT_EQ(data, empty);
  }
}

}  // namespace
}  // namespace privacy::monitoringdata
