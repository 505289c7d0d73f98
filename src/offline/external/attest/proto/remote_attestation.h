// The eleven calls of the RemoteAttestation service in their gRPC form: each takes the context
// and the request and gives a new response or the call's error.
//
// The client stub (client.h) and every gRPC server implementation (grpc_server.h) are this
// interface, so a flow can run against an in-process server as well as against the appliance.
// Implementations say which threads may call them.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace offline::external::attest::proto {

class RemoteAttestation {
 public:
  virtual ~RemoteAttestation() = default;

  virtual base::Result<pb::FetchPasscodesResponse> FetchPasscodes(
      const base::ContextPtr& ctx, const pb::FetchPasscodesRequest& req) = 0;
  virtual base::Result<pb::AttestationDataResponse> AttestationData(
      const base::ContextPtr& ctx, const pb::AttestationDataRequest& req) = 0;
  virtual base::Result<pb::DecryptChallengeResponse> DecryptChallenge(
      const base::ContextPtr& ctx, const pb::DecryptChallengeRequest& req) = 0;
  virtual base::Result<pb::StateInformationResponse> StateInformation(
      const base::ContextPtr& ctx, const pb::StateInformationRequest& req) = 0;
  virtual base::Result<pb::SignatureDataResponse> SignatureData(
      const base::ContextPtr& ctx, const pb::SignatureDataRequest& req) = 0;
  // The SignatureData call with the answer's artefacts as digests. By default SignatureData,
  // then DigestSignatureData; the client stub hashes the artefacts as they are parsed instead,
  // so that it never holds one twice.
  virtual base::Result<SignatureDigests> SignatureDataDigests(const base::ContextPtr& ctx,
                                                              const pb::SignatureDataRequest& req);
  virtual base::Result<pb::VerifyApplianceResponse> VerifyAppliance(
      const base::ContextPtr& ctx, const pb::VerifyApplianceRequest& req) = 0;
  virtual base::Result<pb::SaveReportResponse> SaveReport(
      const base::ContextPtr& ctx, const pb::SaveReportRequest& req) = 0;
  virtual base::Result<pb::GetActivationKeyPathsResponse> GetActivationKeyPaths(
      const base::ContextPtr& ctx, const pb::GetActivationKeyPathsRequest& req) = 0;
  virtual base::Result<pb::SaveActivationKeysResponse> SaveActivationKeys(
      const base::ContextPtr& ctx, const pb::SaveActivationKeysRequest& req) = 0;
  virtual base::Result<pb::FetchSessionIDResponse> FetchSessionID(
      const base::ContextPtr& ctx, const pb::FetchSessionIDRequest& req) = 0;
  virtual base::Result<pb::GetServerLogsResponse> GetServerLogs(
      const base::ContextPtr& ctx, const pb::GetServerLogsRequest& req) = 0;
};

}  // namespace offline::external::attest::proto
