/*
 * Edits and merges the two byte strings of a request part's bitfield, leaving the bit arithmetic
 * to bitfieldinternal and deciding here only which message and fields take part.
 */
#include "privacy/bitfieldprequestcontext/bitfieldprequestcontext.h"

#include "privacy/bitfieldinternal/bitfieldinternal.h"

namespace privacy::bitfieldprequestcontext {

ptoken::PRequestContext* SetBitfieldValue(ptoken::PRequestContext* pc, int bit, bool on) {
  if (pc == nullptr) return nullptr;
  bitfieldinternal::SetBitfield(*pc->mutable_bitfield_set(), *pc->mutable_bitfield_value(), bit, on);
  return pc;
}

std::unique_ptr<ptoken::PRequestContext> MergeWithLogicalOrMask(
    const ptoken::PRequestContext* src, std::unique_ptr<ptoken::PRequestContext> dst,
    std::string_view mask) {
  if (src == nullptr || !src->has_bitfield_set()) return dst;
  if (dst == nullptr) dst = std::make_unique<ptoken::PRequestContext>();
  if (dst->has_bitfield_set()) {
    bitfieldinternal::MergeBitfieldWithLogicalOrMask(src->bitfield_set(), src->bitfield_value(),
                                                     *dst->mutable_bitfield_set(),
                                                     *dst->mutable_bitfield_value(), mask);
  } else {
    // A value without a set marks no bit present, so there is nothing to merge with: a dst value
    // of 06 simply gives way to src's 01.
    dst->set_bitfield_set(src->bitfield_set());
    dst->set_bitfield_value(src->bitfield_value());
  }
  return dst;
}

}  // namespace privacy::bitfieldprequestcontext
