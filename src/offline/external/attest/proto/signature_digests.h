// The SignatureData answer as the signature check reads it: each artefact as the SHA-256 digest
// of its bytes beside its signature, so that an artefact of hundreds of MiB is never held twice.
//
// A value type; any thread.
#pragma once

#include <array>

#include "base/bytes.h"
#include "offline/external/attest/proto/messages.h"

namespace offline::external::attest::proto {

struct SignatureDigests {
  // The answer without its five artefacts (bom_measurements, fv_bin, cmek, reboot_service and
  // fv_containers are empty); the signatures and the flags as received.
  pb::SignatureDataResponse message;
  // SHA-256 of each artefact; of the empty value for one that the answer leaves empty.
  base::Bytes bom_measurements, fv_bin, cmek, reboot_service, fv_containers;
};

// The field numbers of the five artefacts in SignatureDataResponse.
inline constexpr std::array<int, 5> kArtefactFields = {
    pb::SignatureDataResponse::kBomMeasurementsFieldNumber, pb::SignatureDataResponse::kFvBinFieldNumber,
    pb::SignatureDataResponse::kCmekFieldNumber, pb::SignatureDataResponse::kRebootServiceFieldNumber,
    pb::SignatureDataResponse::kFvContainersFieldNumber};

// The digests of a whole answer, which it gives up.
SignatureDigests DigestSignatureData(pb::SignatureDataResponse message);

}  // namespace offline::external::attest::proto
