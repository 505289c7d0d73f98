/*
 * Records what an outgoing context already carries and then fills gaps in its bitfield from the
 * default configuration. The state has to be taken first, from the context as it stands before
 * defaults, because its markers decide which default bits may be merged. Bitfields are byte
 * strings in pairs: a set string says which bits are present and a value string holds their
 * values. The merge narrows the default set string and passes the result on to the mask-driven
 * merge of request parts.
 */
#include "privacy/maybeapplydefaults/maybeapplydefaults.h"

#include <cstddef>
#include <memory>

#include "debug/trace/span.h"
#include "privacy/bitfieldinternal/bitfieldinternal.h"
#include "privacy/bitfieldmasksloader/bitfieldmasksloader.h"
#include "privacy/bitfieldprequestcontext/bitfieldprequestcontext.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/traceprivacycontextdelta/traceprivacycontextdelta.h"

namespace privacy::maybeapplydefaults {
namespace {

namespace pc_ns = privacy::context;

// Sets bit n, counted from the lowest bit of the first byte, and grows the string with zero bytes
// when it is too short. Bit 12 is in byte 12 / 8 = 1 under 1 << 4, so an empty string becomes 00
// 10. REQUIRES: n is not negative.
void MarkBit(std::string& bits, int n) {
  const std::size_t need = static_cast<std::size_t>(n) / 8 + 1;
  if (bits.size() < need) {
    if (bits.capacity() < need) bits.reserve(2 * need);
    bits.resize(need, '\0');
  }
  bits[n / 8] = static_cast<char>(bits[n / 8] | (1 << (n % 8)));
}

// Reads a missing byte as zero, so that bitfields of different lengths can be combined byte by
// byte.
unsigned char ByteAt(const std::string& bytes, std::size_t i) {
  return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
}

}  // namespace

OutgoingPrivacyContextState NewOutgoingPrivacyContextState(PrivacyContext* pc) {
  OutgoingPrivacyContextState state;
  state.PC = pc;
  if (pc == nullptr) return state;
  if (pc->has_prequest()) {
    const ptoken::PRequestContext& request = pc->prequest();
    state.PreviousProcessingPurposes.assign(request.processing_purpose().begin(), request.processing_purpose().end());
    if (request.has_semantic_purpose()) state.PreviousSemanticPurpose = request.semantic_purpose();
    state.OutgoingProdDma52CrossUseOfferedTogether = request.dma52_cross_use_offered_together();
    // Presence is kept apart from the value, since an id of 0 can be set explicitly and would
    // otherwise look like no id.
    if (request.has_origin_associated_product_id()) {
      state.HadProdOriginAssociatedProductID = true;
      state.PreviousProdOriginAssociatedProductID = request.origin_associated_product_id();
    }
  }
  if (!pc->has_pc_internal()) return state;
  // Each marker sets a flag, a bit in BitfieldWasSet, or both. The bits are what the default
  // bitfield merge reads later; a new marker for a bitfield attribute needs its MarkBit here, or a
  // default could be merged over the change.
  for (const int marker : pc->pc_internal().in_process_metadata()) {
    switch (marker) {
      case pc_ns::IN_PROCESS_METADATA_SEMANTIC_PURPOSE_SET:
        state.SemanticPurposeWasSet = true;
        break;
      case pc_ns::IN_PROCESS_METADATA_DARK_LAUNCH_SEMANTIC_PURPOSE_SET:
        state.DarkLaunchSemanticPurposeWasSet = true;
        break;
      case pc_ns::IN_PROCESS_METADATA_IS_LIMITED_MANUAL_ACCESS_MODIFIED:
        state.LmaWasSet = true;
        MarkBit(state.BitfieldWasSet, pc_ns::IS_LIMITED_MANUAL_ACCESS);
        break;
      case pc_ns::IN_PROCESS_METADATA_IS_HALVANE_CLOUD_PLATFORM_INFRA_MODIFIED:
        state.HwnxInfraWasSet = true;
        MarkBit(state.BitfieldWasSet, pc_ns::IS_HALVANE_CLOUD_PLATFORM_INFRA);
        break;
      case pc_ns::IN_PROCESS_METADATA_AI_AGENT_INITIATED_FLOW_MODIFIED:
        MarkBit(state.BitfieldWasSet, pc_ns::AI_AGENT_INITIATED_FLOW);
        break;
      case pc_ns::IN_PROCESS_METADATA_DARK_LAUNCH_DMA52_CROSS_USE_OFFERED_TOGETHER_SET:
        state.DarkLaunchDma52CrossUseOfferedTogetherWasSet = true;
        break;
      case pc_ns::IN_PROCESS_METADATA_DARK_LAUNCH_PROCESSING_PURPOSE_SET:
        state.DarkLaunchProcessingPurposeWasSet = true;
        break;
      case pc_ns::IN_PROCESS_METADATA_IS_SUSPICIOUS_FOR_SEARCH_MODIFIED:
        MarkBit(state.BitfieldWasSet, pc_ns::IS_SUSPICIOUS_FOR_SEARCH);
        break;
      case pc_ns::IN_PROCESS_METADATA_DARK_LAUNCH_ORIGIN_ASSOCIATED_PRODUCT_ID_SET:
        state.DarkLaunchOriginAssociatedProductIDWasSet = true;
        break;
      case pc_ns::IN_PROCESS_METADATA_IS_ADS_ASSOCIATED_MODIFIED:
        MarkBit(state.BitfieldWasSet, pc_ns::IS_ADS_ASSOCIATED);
        break;
      case pc_ns::IN_PROCESS_METADATA_DARK_LAUNCH_PROCESSING_PURPOSE_CLEARED:
        state.DarkLaunchProcessingPurposeCleared = true;
        break;
      // Markers without a case leave the state as it is.
      default:
        break;
    }
  }
  return state;
}

bool MaybeApplyDefaultBitfield(const base::ContextPtr& ctx, PrivacyContext* pc,
                               const OutgoingPrivacyContextState& state) {
  const pc_ns::PrivacyContextDefaultConfig* defaults = privacycontextdefaults::DefaultConfig();
  const std::string& default_set = defaults->bitfield_set();
  // Both early returns come before the request part is released, so a false result leaves the
  // context untouched.
  if (default_set.empty()) return false;
  const std::string& propagation_mask = bitfieldmasksloader::Masks().request_level_propagation_mask();
  // Refers into the request part, so it must not be read after release_prequest below hands that
  // part away.
  const std::string& outgoing_set = pc->prequest().bitfield_set();
  std::string candidates(default_set.size(), '\0');
  bool any = false;
  for (std::size_t i = 0; i < default_set.size(); ++i) {
    // Starts from the default bits and drops those this process changed, whatever value it gave
    // them.
    unsigned char byte = ByteAt(default_set, i) & ~ByteAt(state.BitfieldWasSet, i);
    // A bit the request carries is dropped only when the propagation mask covers it as well. Other
    // carried bits stay candidates, and the merge settles them. With default byte 0x24, a request
    // byte of 0x24 and a mask byte of 0x04, 0x20 remains.
    byte &= ~(ByteAt(outgoing_set, i) & ByteAt(propagation_mask, i));
    candidates[i] = static_cast<char>(byte);
    any = any || byte != 0;
  }
  if (!any) return false;

  ptoken::PRequestContext defaults_part;
  defaults_part.set_bitfield_set(std::move(candidates));
  // The value string goes along whole; the narrowed set string says which of its bits count.
  defaults_part.set_bitfield_value(defaults->bitfield_value());
  // Ownership of the request part passes to the merge, as null when there is none, and the merged
  // part is given back to the context below.
  std::unique_ptr<ptoken::PRequestContext> merged = bitfieldprequestcontext::MergeWithLogicalOrMask(
      &defaults_part, std::unique_ptr<ptoken::PRequestContext>(pc->release_prequest()),
      bitfieldmasksloader::Masks().maybe_apply_defaults_logical_or_mask());
  pc->set_allocated_prequest(merged.release());

  // Looks in the narrowed defaults and not in the merged part, so a bit that came from the request
  // alone is not traced as a default.
  const bitfieldinternal::BitValue ads =
      bitfieldinternal::Bitfield(defaults_part.bitfield_set(), defaults_part.bitfield_value(), pc_ns::IS_ADS_ASSOCIATED);
  if (ads.ok) {
    traceprivacycontextdelta::TraceDelta(debug::trace::SpanFromContext(ctx),
                                         pc_ns::PrivacyContextDeltaTraceInfo::DEFAULT_BITFIELD_VALUE,
                                         [&ads](pc_ns::PrivacyContextDeltaTraceInfo& delta) {
                                           delta.set_bitfield_value(ads.value);
                                           delta.set_bitfield_value_index(pc_ns::IS_ADS_ASSOCIATED);
                                         });
  }
  return true;
}

}  // namespace privacy::maybeapplydefaults
