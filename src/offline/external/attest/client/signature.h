// The check of the appliance's signed artefacts (the SignatureData answer): which artefacts are
// checked, in which order, and against which keys.
//
// Pure apart from product-log lines; called from the tool's one thread.
#pragma once

#include "base/error.h"
#include "offline/external/attest/keys/keys.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace offline::external::attest::client {

// Checks, in order and each against `keys`: the main program ("FV binary") unless
// `skip_fv_binary_verification`, the CMEK public key unless the appliance is on an export job,
// the BOM measurements when `enumerate_bom`, and on an edge appliance its reboot service and
// container set. Each signature is checked over the artefact's SHA-256 digest. The first failure
// reads "validating signature on file %q: %v".
base::Error VerifySignature(const proto::SignatureDigests& resp, const keys::KeyList& keys, bool enumerate_bom,
                            bool skip_fv_binary_verification);

}  // namespace offline::external::attest::client
