/*
 * Turns one SignatureData answer into an ordered list of signature and digest pairs, then checks
 * each pair against the caller's keys and stops at the first refusal. Selection and checking are
 * kept apart: the options and the answer's flags are read while the list is built, and the
 * checking loop simply walks the result. The list borrows from the answer, so the answer has to
 * outlive the walk.
 */
#include "offline/external/attest/client/signature.h"

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/format.h"
#include "offline/common/log/log.h"
#include "offline/external/attest/kms/kms.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;

// One artefact to check; the views borrow the answer.
struct SigningData {
  std::string_view name;
  std::string_view signature;
  base::ByteView digest;
};

std::vector<SigningData> Artefacts(const proto::SignatureDigests& digests, bool enumerate_bom,
                                   bool skip_fv_binary_verification) {
  const proto::pb::SignatureDataResponse& resp = digests.message;
  std::vector<SigningData> out;
  if (skip_fv_binary_verification) {
    log::Info("Skipping FV binary verification");
  } else {
    // An empty signature is still listed, so it reaches the check instead of counting as skipped.
    out.push_back({"FV binary", resp.fv_signature(), digests.fv_bin});
  }
  // `is_export` and `is_edge` come from the answer, the other two choices from the caller.
  if (resp.is_export()) {
    log::Info("Skipping CMEK public signature", {{"isExport", true}});
  } else {
    out.push_back({"CMEK key", resp.cmek_signature(), digests.cmek});
  }
  if (enumerate_bom) {
    out.push_back({"BOM measurements", resp.bom_signature(), digests.bom_measurements});
  } else {
    log::Info("Skipping BOM measurements", {{"enumerateBOM", false}});
  }
  if (resp.is_edge()) {
    log::Info("Appliance is configured with nolvix, running verification for extra binaries.", {{"isEdge", true}});
    out.push_back({"Reboot Service", resp.reboot_service_signature(), digests.reboot_service});
    out.push_back({"FV containers", resp.fv_containers_signature(), digests.fv_containers});
  }
  return out;
}

}  // namespace

base::Error VerifySignature(const proto::SignatureDigests& resp, const keys::KeyList& keys, bool enumerate_bom,
                            bool skip_fv_binary_verification) {
  log::Info("Verifying signature on data received in SignatureData RPC");
  for (const SigningData& entry : Artefacts(resp, enumerate_bom, skip_fv_binary_verification)) {
    if (base::Error err = kms::VerifyPSSSignatureOfHash(base::AsBytes(entry.signature), entry.digest, keys)) {
      return base::Errorf("validating signature on file %q: %v", entry.name, err);
    }
  }
  // An empty list also ends here: an export job with the main program skipped, no BOM and no edge
  // flag succeeds without one signature check.
  return {};
}

}  // namespace offline::external::attest::client
