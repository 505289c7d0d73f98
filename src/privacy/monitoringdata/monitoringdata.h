// monitoringdata: what privacy context one RPC carried, as the MonitoringData record that the
// RPC framework's monitoring hook counts: which parts were present, the call's product id, its
// purposes and enforced policies, and whether the receiving side had a holder at all.
//
// While "ddt_rpc_propagation" is off every operation gives the one shared empty record, which
// callers must not change. Any thread; records are built per call.
#pragma once

#include <memory>

#include "base/context.h"
#include "privacy/proto/monitoring_data.pb.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::monitoringdata {

using privacy::context::PrivacyContext;
using privacy::context::go::MonitoringData;

// The privacy-context fields of an RPC request or response of the in-house wire protocol.
struct RpcMessageView {
  bool has_stream_header = false;
  const PrivacyContext* stream_header_context = nullptr;  // the stream header's; null when absent
  const PrivacyContext* own_context = nullptr;            // the message's own; null when absent

  // The view of a wire message with a `stream_header` holding a `privacy_context`, and a
  // `privacy_context` of its own (the request's fields 25 and 33, the response's 23 and 27, the
  // header's 10).
  template <class M>
  static RpcMessageView Of(const M& message) {
    RpcMessageView view;
    view.has_stream_header = message.has_stream_header();
    if (view.has_stream_header && message.stream_header().has_privacy_context()) {
      view.stream_header_context = &message.stream_header().privacy_context();
    }
    if (message.has_privacy_context()) view.own_context = &message.privacy_context();
    return view;
  }
};

// The record of `pc` (null counts as an empty context): its parts present, its product id (-1
// without one), results, semantic purpose, processing purposes and enforced return policies.
std::shared_ptr<const MonitoringData> FromPrivacyContext(const PrivacyContext* pc);

// Server side, on an arriving request (null: none): the record of the request's context (the
// stream header's when the request has one), marked when `ctx` has no holder, and with
// `default_origin_product_id_sent` when the request carried a product id that the holder lacks.
std::shared_ptr<const MonitoringData> FromRequest(const base::ContextPtr& ctx, const RpcMessageView* request);

// Server side, on the response it sends (null: none).
std::shared_ptr<const MonitoringData> FromResponseServer(const RpcMessageView* response);

// Client side, on an arriving response (null: none): the product id is the holder's (-1 when it
// has none), absent without a holder.
std::shared_ptr<const MonitoringData> FromResponseClient(const base::ContextPtr& ctx, const RpcMessageView* response);

}  // namespace privacy::monitoringdata
