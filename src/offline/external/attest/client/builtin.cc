#include "base/error.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/tool.h"
#include "offline/external/attest/client/validation.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

ValidationChecks BuiltInChecks() {
  return {
      .generate_challenge = [](const pb::AttestationDataResponse& data) { return verifier::GenerateChallenge(&data); },
      .generate_nonce = verifier::GenerateNonce,
      .validate_state = [](const base::ContextPtr&, const pb::StateInformationResponse&,
                           const pb::AttestationDataResponse&, base::ByteView, bool, bool, const keys::KeyList&,
                           bool) { return base::Error("the appliance state check is not part of this build"); },
      .public_keys = PublicKeys,
  };
}

}  // namespace

Flows& BuiltInFlows() {
  static Flows* const flows = NewFlows(BuiltInChecks()).release();
  return *flows;
}

}  // namespace offline::external::attest::client
