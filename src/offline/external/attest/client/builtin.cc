/*
 * Assembles the flows from their real parts: the checks an appliance is validated by, and the
 * factories for the object store and key-management clients. The limits become time-outs inside
 * those factories, which open a client only when called. One function gives the caller a new set
 * of flows with chosen limits, another shares a single set with default limits across the process.
 */
#include "base/error.h"
#include "cloud/storage/client.h"
#include "cloud/storage/experimental/experimental.h"
#include "offline/external/attest/client/activation.h"
#include "offline/external/attest/client/appliance_flows.h"
#include "offline/external/attest/client/cloud_kms.h"
#include "offline/external/attest/client/state_check.h"
#include "offline/external/attest/client/tool.h"
#include "offline/external/attest/kms/kms.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

ValidationChecks BuiltInChecks() {
  return {
      .generate_challenge = [](const pb::AttestationDataResponse& data) { return verifier::GenerateChallenge(&data); },
      .generate_nonce = verifier::GenerateNonce,
      .validate_state = [](const base::ContextPtr&, const pb::StateInformationResponse& state,
                           const pb::AttestationDataResponse& data, base::ByteView nonce, bool server_on_ubuntu20,
                           bool skip_pcr0, const keys::KeyList& keys, bool skip_pcr4) {
        // Built at the first validation and reused by later ones; the language makes this
        // initialisation safe between threads.
        static const StateCheckOps ops = MakeStateCheckOps(kms::VerifyPSSSignature);
        return ValidateStateInfo(ops, &state, &data, nonce, server_on_ubuntu20, skip_pcr0, keys, skip_pcr4);
      },
      .public_keys = PublicKeys,
  };
}

}  // namespace

// Both clients find the customer's default credentials themselves. A read of the object store
// whose answer does not begin within the adaptive read-stall time-out (the limits' store stall
// time-out at first) is given up and tried again.
CloudFactories BuiltInCloud(const CloudLimits& limits) {
  // Each factory copies its time-out, so neither refers to limits after this function returns.
  return {
      .new_storage =
          [stall_timeout = limits.store_stall_timeout](const base::ContextPtr& ctx) {
            // The option takes the address of this local, so it has to live until NewClient
            // returns.
            cloud::storage::experimental::ReadStallTimeoutConfig stall{.Min = stall_timeout};
            return cloud::storage::NewClient(ctx, {cloud::storage::experimental::WithReadStallTimeout(&stall)});
          },
      .new_kms = [attempt_timeout = limits.kms_attempt_timeout](
                     const base::ContextPtr& ctx) { return NewCloudKmsClient(ctx, {}, attempt_timeout); },
  };
}

std::unique_ptr<Flows> NewBuiltInFlows(const CloudLimits& limits) {
  return NewFlows(BuiltInChecks(), BuiltInCloud(limits));
}

Flows& BuiltInFlows() {
  // Released and never deleted, so the returned reference stays valid until the process ends, even
  // during static destruction.
  static Flows* const flows = NewBuiltInFlows({}).release();
  return *flows;
}

}  // namespace offline::external::attest::client
