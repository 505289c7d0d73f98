// RemoteAttestation over the in-house RPC framework: the in-house server interface and the
// service description that start-up files with the framework's registry.
//
// Init runs once at start-up (halvane::Start); the description is read-only afterwards and
// shared by every thread. Server methods are called from the framework's serving threads.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "offline/external/attest/proto/messages.h"

namespace rpc {
struct ServiceDesc;
}  // namespace rpc

namespace offline::external::attest::proto {

// The in-house form: each method fills the response it is given.
class RemoteAttestationServer {
 public:
  virtual ~RemoteAttestationServer() = default;

  virtual base::Error FetchPasscodes(const base::ContextPtr& ctx,
                                     const pb::FetchPasscodesRequest& req,
                                     pb::FetchPasscodesResponse* resp) = 0;
  virtual base::Error AttestationData(const base::ContextPtr& ctx,
                                      const pb::AttestationDataRequest& req,
                                      pb::AttestationDataResponse* resp) = 0;
  virtual base::Error DecryptChallenge(const base::ContextPtr& ctx,
                                       const pb::DecryptChallengeRequest& req,
                                       pb::DecryptChallengeResponse* resp) = 0;
  virtual base::Error StateInformation(const base::ContextPtr& ctx,
                                       const pb::StateInformationRequest& req,
                                       pb::StateInformationResponse* resp) = 0;
  virtual base::Error SignatureData(const base::ContextPtr& ctx,
                                    const pb::SignatureDataRequest& req,
                                    pb::SignatureDataResponse* resp) = 0;
  virtual base::Error VerifyAppliance(const base::ContextPtr& ctx,
                                      const pb::VerifyApplianceRequest& req,
                                      pb::VerifyApplianceResponse* resp) = 0;
  virtual base::Error SaveReport(const base::ContextPtr& ctx, const pb::SaveReportRequest& req,
                                 pb::SaveReportResponse* resp) = 0;
  virtual base::Error GetActivationKeyPaths(const base::ContextPtr& ctx,
                                            const pb::GetActivationKeyPathsRequest& req,
                                            pb::GetActivationKeyPathsResponse* resp) = 0;
  virtual base::Error SaveActivationKeys(const base::ContextPtr& ctx,
                                         const pb::SaveActivationKeysRequest& req,
                                         pb::SaveActivationKeysResponse* resp) = 0;
  virtual base::Error FetchSessionID(const base::ContextPtr& ctx,
                                     const pb::FetchSessionIDRequest& req,
                                     pb::FetchSessionIDResponse* resp) = 0;
  virtual base::Error GetServerLogs(const base::ContextPtr& ctx,
                                    const pb::GetServerLogsRequest& req,
                                    pb::GetServerLogsResponse* resp) = 0;
};

// The in-house description of the service. Its method handlers take the server as a
// `RemoteAttestationServer*` in the std::any; anything else ends the process.
const rpc::ServiceDesc& RemoteAttestationServiceDesc();

// Files the description with the framework under kServiceName and kFullServiceName, then
// prepares the gRPC side (InitGrpcServer, grpc_server.h).
void Init();

}  // namespace offline::external::attest::proto
