/*
 * Implements the default digest form of the SignatureData call on top of the virtual
 * SignatureData, so an override of that call is used here too.
 */
#include "offline/external/attest/proto/remote_attestation.h"

namespace offline::external::attest::proto {

base::Result<SignatureDigests> RemoteAttestation::SignatureDataDigests(const base::ContextPtr& ctx,
                                                                       const pb::SignatureDataRequest& req) {
  auto resp = SignatureData(ctx, req);
  if (!resp) return base::Fail(resp.error());
  return DigestSignatureData(std::move(*resp));
}

}  // namespace offline::external::attest::proto
