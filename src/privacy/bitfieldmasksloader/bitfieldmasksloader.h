// bitfieldmasksloader: the two built-in masks of the default-bitfield merge
// (privacy/maybeapplydefaults), read once from their built-in record at start-up.
//
// Any thread; the masks never change once read.
#pragma once

#include <string_view>

#include "base/result.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::bitfieldmasksloader {

using privacy::context::BitfieldMasks;

// Reads the built-in record; a record that does not read ends the process with the panic
// "Failed to unmarshal bitfield masks: <reason>". Later calls do nothing.
void Init();

// The masks (Init runs first when it has not yet).
const BitfieldMasks& Masks();

// The masks that `record` encodes, or why it does not read.
base::Result<BitfieldMasks> ParseMasks(std::string_view record);

}  // namespace privacy::bitfieldmasksloader
