// The presence bitfield (bitfieldinternal.h) of the privacy context's request part: its
// `bitfield_set` and `bitfield_value` fields.
//
// Pure functions over the messages passed in, which the caller owns; any thread may call them.
#pragma once

#include <memory>
#include <string_view>

#include "privacy/proto/ptoken.pb.h"

namespace privacy::bitfieldprequestcontext {

// Makes bit `bit` of `pc` present with value `on` and marks both bitfield fields present, also
// for a negative bit, which leaves their bytes as they were. Returns `pc`; null stays null.
ptoken::PRequestContext* SetBitfieldValue(ptoken::PRequestContext* pc, int bit, bool on);

// Merges the bitfield of `src` into `dst` under the logical-OR `mask` and returns `dst`. When
// `src` is null or has no `bitfield_set`, `dst` comes back untouched (null stays null).
// Otherwise a null `dst` becomes an empty request part; one with a `bitfield_set` takes the
// merge, one without takes `src`'s two fields as they are (an absent value as empty bytes); both
// fields end present.
std::unique_ptr<ptoken::PRequestContext> MergeWithLogicalOrMask(
    const ptoken::PRequestContext* src, std::unique_ptr<ptoken::PRequestContext> dst,
    std::string_view mask);

}  // namespace privacy::bitfieldprequestcontext
