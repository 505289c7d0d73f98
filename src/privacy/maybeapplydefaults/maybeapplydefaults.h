// maybeapplydefaults: two pieces of the defaults written into an outgoing privacy context. The
// outgoing state records what the context carried before any default is applied (the
// attributes this process already changed, by its in-process markers); the default bitfield
// merges the bitfield attributes of the default configuration into the request part without
// overriding what this process or the caller set.
//
// Both run on the request's thread over a context that the caller owns; the default
// configuration is read without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::maybeapplydefaults {

using privacy::context::PrivacyContext;

// What an outgoing context carried before the defaults, for one outgoing call.
struct OutgoingPrivacyContextState {
  PrivacyContext* PC = nullptr;  // the outgoing context, the caller's; null for none
  bool SemanticPurposeWasSet = false;
  int PreviousSemanticPurpose = 0;
  bool DarkLaunchSemanticPurposeWasSet = false;
  std::vector<int> PreviousProcessingPurposes;  // a copy of the request part's list
  bool LmaWasSet = false;
  bool HwnxInfraWasSet = false;
  bool DarkLaunchProcessingPurposeWasSet = false;
  bool DarkLaunchOriginAssociatedProductIDWasSet = false;
  bool HadProdOriginAssociatedProductID = false;
  std::int32_t PreviousProdOriginAssociatedProductID = 0;
  bool DarkLaunchDma52CrossUseOfferedTogetherWasSet = false;
  bool OutgoingProdDma52CrossUseOfferedTogether = false;
  bool DarkLaunchLimitedManualAccessWasSet = false;            // left false here
  bool DarkLaunchCloudProcessingInfrastructureWasSet = false;  // left false here
  bool DarkLaunchProcessingPurposeCleared = false;
  // The bitfield attributes this process already changed, in the bitfields' bit layout.
  std::string BitfieldWasSet;
};

// The state of `pc` (may be null: a state holding only the null PC).
OutgoingPrivacyContextState NewOutgoingPrivacyContextState(PrivacyContext* pc);

// Merges the default configuration's bitfield into `pc`'s request part (created when absent)
// under the built-in logical-OR mask, leaving out the bits the state marks as changed here and
// the request-level bits the request part already carries. True when it merged. A merged bit 12
// is recorded as a change (action 64) on the span of `ctx` when that span is traced.
// REQUIRES: `pc` is not null.
bool MaybeApplyDefaultBitfield(const base::ContextPtr& ctx, PrivacyContext* pc,
                               const OutgoingPrivacyContextState& state);

}  // namespace privacy::maybeapplydefaults
