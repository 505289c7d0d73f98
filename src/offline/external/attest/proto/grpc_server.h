// The server half of RemoteAttestation over gRPC: the gRPC-form server interface, its
// registration under any service name, and a default server whose methods are supplied one by
// one and answer "unimplemented" until then.
//
// A server method fails with a base/grpcstatus error to answer a chosen code; any other error
// answers code 2 (unknown) with the error's text. Implementations are called from the gRPC
// server's threads, concurrently.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/remote_attestation.h"
#include "offline/external/attest/proto/service.h"

namespace grpc {
class ServerBuilder;
class Service;
}  // namespace grpc

namespace offline::external::attest::proto {

// A gRPC server implementation of the service.
using GrpcRemoteAttestationServer = RemoteAttestation;

// Registers `impl` with `builder` so that the server answers "/" + service_name + "/" + method;
// interceptors see those paths. The returned service is the registration.
// REQUIRES: the returned service and `impl` outlive the server built by `builder`.
std::unique_ptr<grpc::Service> RegisterRemoteAttestationServerWithServiceRenamed(
    grpc::ServerBuilder& builder, GrpcRemoteAttestationServer* impl, std::string service_name);

// The function type a default server takes for a method with request Req and response Resp.
template <class Req, class Resp>
using GrpcMethodHandler = std::function<base::Result<Resp>(const base::ContextPtr&, const Req&)>;

// A server whose methods answer code 12 (unimplemented) with "method \"<name>\" not implemented"
// until SetMethodHandler supplies them.
// REQUIRES: every SetMethodHandler happens before the server serves; afterwards the table is
// only read (from any number of threads).
class UnimplementedRemoteAttestationServer final : public GrpcRemoteAttestationServer {
 public:
  // Supplies method `name`; `handler` must hold exactly that method's GrpcMethodHandler. Fails
  // with "Invalid handler type for method ..." or "Unknown method name for service ..." and then
  // leaves the table unchanged.
  base::Error SetMethodHandler(std::string_view name, std::any handler);

  base::Result<pb::FetchPasscodesResponse> FetchPasscodes(
      const base::ContextPtr& ctx, const pb::FetchPasscodesRequest& req) override;
  base::Result<pb::AttestationDataResponse> AttestationData(
      const base::ContextPtr& ctx, const pb::AttestationDataRequest& req) override;
  base::Result<pb::DecryptChallengeResponse> DecryptChallenge(
      const base::ContextPtr& ctx, const pb::DecryptChallengeRequest& req) override;
  base::Result<pb::StateInformationResponse> StateInformation(
      const base::ContextPtr& ctx, const pb::StateInformationRequest& req) override;
  base::Result<pb::SignatureDataResponse> SignatureData(
      const base::ContextPtr& ctx, const pb::SignatureDataRequest& req) override;
  base::Result<pb::VerifyApplianceResponse> VerifyAppliance(
      const base::ContextPtr& ctx, const pb::VerifyApplianceRequest& req) override;
  base::Result<pb::SaveReportResponse> SaveReport(const base::ContextPtr& ctx,
                                                  const pb::SaveReportRequest& req) override;
  base::Result<pb::GetActivationKeyPathsResponse> GetActivationKeyPaths(
      const base::ContextPtr& ctx, const pb::GetActivationKeyPathsRequest& req) override;
  base::Result<pb::SaveActivationKeysResponse> SaveActivationKeys(
      const base::ContextPtr& ctx, const pb::SaveActivationKeysRequest& req) override;
  base::Result<pb::FetchSessionIDResponse> FetchSessionID(
      const base::ContextPtr& ctx, const pb::FetchSessionIDRequest& req) override;
  base::Result<pb::GetServerLogsResponse> GetServerLogs(
      const base::ContextPtr& ctx, const pb::GetServerLogsRequest& req) override;

 private:
  template <class Resp, class Req>
  base::Result<Resp> Dispatch(Method m, const base::ContextPtr& ctx, const Req& req) const;

  std::array<std::any, kMethodCount> handlers_;  // empty where no handler was supplied
};

}  // namespace offline::external::attest::proto
