/*
 * Moves privacy contexts between a request's holder and the messages of its calls. The outgoing
 * path is layered: GetForRequest calls GetWithDefault, which calls Get and then lets the defaults
 * change both copy and status, so a failure of Get can still end as OK. The merge functions go the
 * other way and write into the holder. Logging comes after the copy or merge is complete, and the
 * reports of absent product ids go through limiters shared by the process.
 */
#include "privacy/privacycontext/privacycontext.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "base/stackdump/stackdump.h"
#include "debug/talvex/talvex.h"
#include "privacy/logger/logger.h"
#include "privacy/privacycontext/defaults.h"
#include "privacy/privacycontext/limiters.h"
#include "privacy/privacycontextid/privacycontextid.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::privacycontext {
namespace {

constexpr std::string_view kNoHolder = "PrivacyContext misconfigured (PrivacyContext is null), could not get PrivacyContext.";
constexpr std::string_view kNoCopy = "No PrivacyContext found.";

// The two failures' statuses are built once and shared: every call without a holder meets them.
PrivacyContextResult NoHolder() {
  // Never freed, so it is still valid for calls made during process exit; initialization of a
  // function's static is thread-safe.
  static const auto* status = new base::status::Status(nullptr, 9, std::string(kNoHolder));
  return {std::nullopt, *status};
}
PrivacyContextResult NoCopy() {
  static const auto* status = new base::status::Status(nullptr, 5, std::string(kNoCopy));
  return {std::nullopt, *status};
}

// Whether a report of a call without a product id is due for a context that has `pc` (or none).
bool LacksProductId(const PrivacyContext* pc) {
  // The option is tested first, so at 0 the context is not looked at. An absent prequest, an
  // absent id and an id of 0 all count as lacking.
  return wrapper::DebugLogMissingProductIdsOption()->Load() > 0 &&
         (pc == nullptr || !pc->has_prequest() || pc->prequest().origin_associated_product_id() == 0);
}

// "Zero" for a product id present as 0, "Missing" otherwise.
std::string_view ProductIdKind(const PrivacyContext* pc) {
  // Meaningful only after LacksProductId returned true: the test is for presence, so an id of 5
  // would be called "Zero" too.
  return pc != nullptr && pc->prequest().has_origin_associated_product_id() ? "Zero" : "Missing";
}

std::string IdText(const PrivacyContext* pc) {
  return pc != nullptr && pc->has_id() ? pc->id().ShortDebugString() : "<nil>";
}

std::string SetterText(const PrivacyContext* pc) {
  return pc != nullptr && pc->prequest().has_privacy_attributes_setter()
             ? pc->prequest().privacy_attributes_setter().DebugString()
             : "none";
}

void ClearInProcessMetadata(PrivacyContext& pc) {
  // Returns early because mutable_pc_internal() would otherwise create the submessage.
  if (!pc.has_pc_internal()) return;
  pc.mutable_pc_internal()->clear_in_process_metadata();
  // Drops the submessage once nothing else is in it, so the copy does not carry an empty one.
  if (pc.pc_internal().ByteSizeLong() == 0) pc.clear_pc_internal();
}

// The value of the first "PeerJob" tag of the request's stats tags; empty without one.
std::string PeerJob(const debug::talvex::Handle& handle) {
  for (const debug::talvex::Tag& tag : handle.Tags()) {
    if (tag.Key == "PeerJob") return tag.Value;
  }
  return "";
}

void ReportIncomingWithoutProductId(const base::ContextPtr& ctx, const PrivacyContext& pc, bool propagated) {
  // Tags are looked up and text is built inside the callback, so calls the limiter holds back do
  // not pay for them.
  IncomingMissingProductIdLimiter().Do([&] {
    const std::shared_ptr<const debug::talvex::Handle> handle = debug::talvex::FromContext(ctx);
    const debug::talvex::Handle empty(debug::talvex::Handle::Fields{});
    // Stands in when the context has no stats tags, which leaves the tag fields of the line blank.
    const debug::talvex::Handle& tags = handle != nullptr ? *handle : empty;
    base::log::Infof(
        "%s upstream product id: RPC method: %s; Peer user: %s; Peer job: %s; Originator: %s; %s PCID: %v; "
        "PrivacyAttributeSetter: (%s)",
        ProductIdKind(&pc), tags.Method(), tags.Caller(), PeerJob(tags), tags.Originator(),
        propagated ? "Propagated" : "New", IdText(&pc), SetterText(&pc));
  });
}

}  // namespace

PrivacyContextResult Get(const base::ContextPtr& ctx, int reason) {
  const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx);
  if (holder == nullptr) return NoHolder();
  std::optional<PrivacyContext> copy = wrapper::Get(holder.get(), reason);
  if (!copy) return NoCopy();
  return {std::move(copy), base::status::Status()};
}

PrivacyContextResult GetWithDefault(const base::ContextPtr& ctx, int reason) {
  PrivacyContextResult result = Get(ctx, reason);
  // Both fields are passed by reference: active defaults may fill a missing copy and replace code
  // 5 or 9 with OK.
  internal::MaybeApplyDefaultsInternal(ctx, result.pc, result.status, /*diagnostics=*/true);
  return result;
}

PrivacyContextResult GetForRequest(const base::ContextPtr& ctx) {
  PrivacyContextResult result = GetWithDefault(ctx, PrivacyContext::FORWARD_PROPAGATION_REASON);
  const PrivacyContext* copy = result.pc ? &*result.pc : nullptr;
  // Checked whatever the status, so a call that yields no copy is reported as well, as "Missing"
  // with PCID "<nil>".
  if (LacksProductId(copy)) {
    OutgoingMissingProductIdLimiter().Do([&] {
      base::log::Infof("Sending RPC with %s product id: PCID: %v PrivacyAttributeSetter: (%s)\nStack trace: %s",
                       ProductIdKind(copy), IdText(copy), SetterText(copy), base::stackdump::CallerText(0));
    });
  }
  if (result.status.ok() && result.pc) {
    // Must precede the log call, so that the "Sending" snapshot shows the context as it is sent.
    // The holder's own context is not touched.
    ClearInProcessMetadata(*result.pc);
    logger::Log(ctx, "Sending", &*result.pc);
  }
  return result;
}

void MergeFromRequest(const base::ContextPtr& ctx, PrivacyContext* pc) {
  const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx);
  // Returns before `pc` is touched, so a caller without a holder gets its message back unchanged.
  if (holder == nullptr) return;
  PrivacyContext empty;
  PrivacyContext& arrived = pc != nullptr ? *pc : empty;
  // Taken before the id is filled in; afterwards has_id() would be true in both cases and the
  // report could not say "New".
  const bool propagated = arrived.has_id();
  if (!propagated) *arrived.mutable_id() = privacycontextid::New();
  // Comes after the id is assigned, so the holder and the snapshot show the same id.
  wrapper::Put(holder.get(), &arrived);
  logger::Log(ctx, "Received", &arrived);
  if (LacksProductId(&arrived)) ReportIncomingWithoutProductId(ctx, arrived, propagated);
}

PrivacyContextResult GetForResponse(const base::ContextPtr& ctx) {
  const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx);
  if (holder == nullptr) return NoHolder();
  std::optional<PrivacyContext> copy = wrapper::Get(holder.get(), PrivacyContext::BACKWARD_PROPAGATION_REASON);
  if (!copy) return NoCopy();
  logger::Log(ctx, "Returning", &*copy);
  return {std::move(copy), base::status::Status()};
}

void MergeFromResponse(const base::ContextPtr& ctx, const PrivacyContext* pc) {
  const std::shared_ptr<wrapper::PrivacyContextWrapper> holder = wrapper::FromContext(ctx);
  if (holder == nullptr) return;
  if (pc != nullptr) {
    if (pc->has_ddt()) wrapper::MergeDDT(holder.get(), &pc->ddt());
    // An option that is off skips its own part only; the other parts are still merged.
    if (pc->has_policy_evaluation_results() && wrapper::MultihopEvaluationResultOption()->Load()) {
      wrapper::MergePolicyEvaluationResults(holder.get(), &pc->policy_evaluation_results());
    }
    if (pc->has_compliance_policy_context() && wrapper::CompliancePolicyBackwardOption()->Load()) {
      wrapper::MergeCompliancePolicyContext(holder.get(), &pc->compliance_policy_context());
    }
    if (pc->has_backward_propagation()) wrapper::MergeBackwardPropagation(holder.get(), &pc->backward_propagation());
  }
  // Logs the callee's message as it arrived, including parts an option kept out of the holder, and
  // runs for a null `pc` too.
  logger::Log(ctx, "Response_Received", pc);
}

}  // namespace privacy::privacycontext
