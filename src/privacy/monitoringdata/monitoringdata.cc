/*
 * Condenses the privacy context of an RPC message into a monitoring record. The entry points share
 * one pattern: with propagation off they return a common empty record, for a null message they
 * return null, and otherwise they copy the context's parts through Record. The request and
 * client-response variants then adjust the origin product id with the wrapper found in the call's
 * context.
 */
#include "privacy/monitoringdata/monitoringdata.h"

#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::monitoringdata {
namespace {

// Allocated once and never freed, so it stays usable during process exit. Callers share the same
// object, which is possible because it is const.
const std::shared_ptr<const MonitoringData>& SharedEmpty() {
  static const auto* empty = new std::shared_ptr<const MonitoringData>(std::make_shared<const MonitoringData>());
  return *empty;
}

// Tested before the null checks, so a null message gives the empty record and not null while
// propagation is off.
bool PropagationOff() { return !wrapper::RpcPropagationOption()->Load(); }

// With a stream header, its context is used even when it is null; there is no fall back to the
// message's own.
const PrivacyContext* ContextOf(const RpcMessageView& message) {
  return message.has_stream_header ? message.stream_header_context : message.own_context;
}

// A null context is read as the default instance, which gives a record without presence flags and
// with origin id -1. Flags are written only when true, so an absent part leaves its field unset
// rather than false.
MonitoringData Record(const PrivacyContext* pc) {
  MonitoringData data;
  const PrivacyContext& context = pc != nullptr ? *pc : PrivacyContext::default_instance();
  if (context.has_ddt()) data.set_has_ddt(true);
  if (context.has_prequest()) data.set_has_prc(true);
  if (context.has_sot()) data.set_has_sot(true);
  if (context.has_id()) data.set_has_privacy_context_id(true);
  if (context.has_compliance_policy_context()) data.set_has_cpc(true);
  const ptoken::PRequestContext& request = context.prequest();
  data.set_origin_product_id(request.has_origin_associated_product_id() ? request.origin_associated_product_id() : -1);
  if (context.has_policy_evaluation_results()) {
    *data.mutable_policy_evaluation_results() = context.policy_evaluation_results();
  }
  if (request.has_semantic_purpose()) data.set_semantic_purpose(request.semantic_purpose());
  *data.mutable_processing_purpose() = request.processing_purpose();
  *data.mutable_poe_enforced_return_policies() = request.poe_enforced_return_policies();
  return data;
}

}  // namespace

std::shared_ptr<const MonitoringData> FromPrivacyContext(const PrivacyContext* pc) {
  if (PropagationOff()) return SharedEmpty();
  return std::make_shared<const MonitoringData>(Record(pc));
}

std::shared_ptr<const MonitoringData> FromRequest(const base::ContextPtr& ctx, const RpcMessageView* request) {
  if (PropagationOff()) return SharedEmpty();
  if (request == nullptr) return nullptr;
  MonitoringData data = Record(ContextOf(*request));
  const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx);
  if (holder == nullptr) {
    data.set_no_pc_wrapper(true);
    data.set_protocol_type(request->has_stream_header ? "BIDI_DREMKO" : "UNARY_DREMKO");
  }
  // Here -1 stands for a request without an id. It is kept when a wrapper exists and cleared when
  // none does. If the request has an id that the wrapper does not report, the id is marked as a
  // default that was sent.
  if (data.origin_product_id() == -1) {
    if (holder == nullptr) data.clear_origin_product_id();
  } else if (!wrapper::OriginAssociatedProductID(holder.get()).second) {
    data.set_default_origin_product_id_sent(true);
  }
  return std::make_shared<const MonitoringData>(std::move(data));
}

std::shared_ptr<const MonitoringData> FromResponseServer(const RpcMessageView* response) {
  if (PropagationOff()) return SharedEmpty();
  if (response == nullptr) return nullptr;
  return std::make_shared<const MonitoringData>(Record(ContextOf(*response)));
}

std::shared_ptr<const MonitoringData> FromResponseClient(const base::ContextPtr& ctx, const RpcMessageView* response) {
  if (PropagationOff()) return SharedEmpty();
  if (response == nullptr) return nullptr;
  MonitoringData data = Record(ContextOf(*response));
  // The id in the response is discarded: the client reports the id from its own wrapper, -1 when
  // that has none, and leaves the field unset without a wrapper.
  data.clear_origin_product_id();
  if (const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx)) {
    const auto [id, present] = wrapper::OriginAssociatedProductID(holder.get());
    data.set_origin_product_id(present ? id : -1);
  }
  return std::make_shared<const MonitoringData>(std::move(data));
}

}  // namespace privacy::monitoringdata
