// PrivacyContextWrapper: the one mutable holder of a request's privacy context, shared by all
// code that handles the request through the request context. It hands out copies cut for one
// use (Convert), never its own message, and keeps no message a caller passed in: Put and SetID
// store copies, and the caller-supplied merge functions return the value the holder moves in.
//
// Thread-safe: every operation runs under the holder's mutex, which is not re-entrant. Every
// operation accepts a null holder (an absent one) and says what it then does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/status/status.h"
#include "privacy/proto/privacy_context.pb.h"
#include "privacy/wrapper/convert.h"

namespace privacy::wrapper {

using privacy::context::BackwardPropagation;
using privacy::context::BackwardPropagationControl;
using privacy::context::CompliancePolicyContext;
using privacy::context::PolicyEvaluationResults;
using privacy::context::PrivacyContextId;
using privacy::context::PrivacyContextInternal;
using privacy::context::SotMappings;
using privacy::data_governance::attributes::DDTContext;
using ptoken::PRequestContext;

// The merge functions of MergePRequest and MergeSOTMappings: the new value of the field from
// the incoming part and the current value (an empty request part, or none for `sot`, when
// absent); a `sot` of none removes the field. They run under the holder's mutex.
using PRequestMergeFunc = std::function<PRequestContext(const PRequestContext& incoming, PRequestContext current)>;
using SotMergeFunc =
    std::function<std::optional<SotMappings>(const SotMappings& incoming, std::optional<SotMappings> current)>;

// The holder. Reached only through the functions below, which all accept a null holder.
class PrivacyContextWrapper {
 public:
  PrivacyContextWrapper() = default;
  PrivacyContextWrapper(const PrivacyContextWrapper&) = delete;
  PrivacyContextWrapper& operator=(const PrivacyContextWrapper&) = delete;

 private:
  friend class HolderAccess;
  mutable std::mutex mu_;
  std::optional<PrivacyContext> pc_;  // guarded by mu_
};

// A new holder with a deep copy of the stored context (none stays none); null for null.
std::shared_ptr<PrivacyContextWrapper> Clone(const PrivacyContextWrapper* holder);
// The stored context cut for `reason` (see Convert); none without a holder or a context.
std::optional<PrivacyContext> Get(const PrivacyContextWrapper* holder, int reason);
// `prequest.origin_associated_product_id` and whether it is present; (0, false) when the
// holder, the context or its request part is absent.
std::pair<std::int32_t, bool> OriginAssociatedProductID(const PrivacyContextWrapper* holder);
// Stores a deep copy of `pc`, or an empty context for null. Nothing for a null holder.
void Put(PrivacyContextWrapper* holder, const PrivacyContext* pc);
// Calls `fn` on the stored context (an empty one is stored first when none is), which it may
// change in place. Nothing for a null holder. REQUIRES: `fn` calls no function on this holder.
void Update(PrivacyContextWrapper* holder, const std::function<void(PrivacyContext&)>& fn);
// Stores a copy of `id` as the context's id (an empty context is stored first when none is).
// Code 6 (FAILED_PRECONDITION) when an id is already there, which stays; code 9 for a null
// holder.
base::status::Status SetID(PrivacyContextWrapper* holder, const PrivacyContextId& id);

// The merges of what callees report and other code learns into the stored context. On a null
// holder each does nothing; otherwise each stores an empty context first when none is, and
// none keeps its incoming message. REQUIRES: the merge functions call no function on the holder.
void MergeDDT(PrivacyContextWrapper* holder, const DDTContext* incoming);
void MergePRequest(PrivacyContextWrapper* holder, const PRequestContext& incoming, const PRequestMergeFunc& merge);
void MergeSOTMappings(PrivacyContextWrapper* holder, const SotMappings& incoming, const SotMergeFunc& merge);
// Sums the eight counters that the incoming part carries, keeps a true sampling signal (while
// "ddt_go_ptrace_propagation" is on) and resolves two failure policies by a coin flip.
void MergePolicyEvaluationResults(PrivacyContextWrapper* holder, const PolicyEvaluationResults* incoming);
// Removes `pc_internal` when the merged part encodes to nothing.
void MergePrivacyContextInternal(PrivacyContextWrapper* holder, const PrivacyContextInternal* incoming);
void MergeCompliancePolicyContext(PrivacyContextWrapper* holder, const CompliancePolicyContext* incoming);
// A control whose compliance flag is true replaces the stored backward propagation by that
// control alone; anything else leaves it. A null `incoming` does nothing at all, not even store
// an empty context.
void MergeBackwardPropagation(PrivacyContextWrapper* holder, const BackwardPropagation* incoming);
void MergeBackwardPropagationControl(PrivacyContextWrapper* holder, const BackwardPropagationControl* incoming);

// A child of `parent` carrying a fresh empty holder, for the server side of a request.
base::ContextPtr WithNewHolder(base::ContextPtr parent);
// The holder that `ctx` carries, or null.
std::shared_ptr<PrivacyContextWrapper> FromContext(const base::ContextPtr& ctx);

}  // namespace privacy::wrapper
