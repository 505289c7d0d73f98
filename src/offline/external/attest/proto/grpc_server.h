// The server half of RemoteAttestation over gRPC: the gRPC-form server interface, its
// description and registration under any service name, a default server whose methods are
// supplied one by one and answer "unimplemented" until then, and the process-wide registry of
// factories of such default servers, which start-up fills for this service.
//
// A server method fails with a base/grpcstatus error to answer a chosen code; any other error
// answers code 2 (unknown) with the error's text. Implementations are called from the gRPC
// server's threads, concurrently.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <optional>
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

// What a gRPC server is told of the service: its name, the eleven methods in declaration order
// (each answered at "/" + service_name + "/" + method) and no streams, with the schema's path as
// metadata.
struct GrpcServiceDesc {
  std::string service_name;
  std::array<std::string, kMethodCount> method_paths;
  std::string metadata;
};
// The description of the service under `service_name`. `metadata` does not reach it: the
// description's metadata is always the schema's path.
GrpcServiceDesc GenerateRemoteAttestationServiceDesc(std::string service_name, std::string_view metadata);
// The description under the full service name, built once (by InitGrpcServer at start-up).
const GrpcServiceDesc& DefaultRemoteAttestationServiceDesc();

// Registers `impl` with `builder` so that the server answers the paths of the description
// generated for `service_name`; interceptors see those paths. The returned service is the
// registration.
// REQUIRES: the returned service and `impl` outlive the server built by `builder`.
std::unique_ptr<grpc::Service> RegisterRemoteAttestationServerWithServiceRenamed(
    grpc::ServerBuilder& builder, GrpcRemoteAttestationServer* impl, std::string service_name);

// The function type a default server takes for a method with request Req and response Resp.
template <class Req, class Resp>
using GrpcMethodHandler = std::function<base::Result<Resp>(const base::ContextPtr&, const Req&)>;

// A default server of some service, whose methods are supplied one by one.
class UnimplementedService {
 public:
  virtual ~UnimplementedService() = default;
  // Supplies the method called `name`; the handler's type is the service's to check.
  virtual base::Error SetMethodHandler(std::string_view name, std::any handler) = 0;
};

// A server whose methods answer code 12 (unimplemented) with "method \"<name>\" not implemented"
// until SetMethodHandler supplies them.
// REQUIRES: every SetMethodHandler happens before the server serves; afterwards the table is
// only read (from any number of threads).
class UnimplementedRemoteAttestationServer final : public GrpcRemoteAttestationServer,
                                                   public UnimplementedService {
 public:
  // Supplies method `name`; `handler` must hold exactly that method's GrpcMethodHandler. Fails
  // with "Invalid handler type for method ..." or "Unknown method name for service ..." and then
  // leaves the table unchanged.
  base::Error SetMethodHandler(std::string_view name, std::any handler) override;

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

// A new default server of RemoteAttestation.
std::unique_ptr<UnimplementedService> NewUnimplementedRemoteAttestationServer();
// Registers `server` with `builder` under `service_name` (see
// RegisterRemoteAttestationServerWithServiceRenamed).
// REQUIRES: `server` is an UnimplementedRemoteAttestationServer (anything else ends the process).
std::unique_ptr<grpc::Service> RegisterUnimplementedRemoteAttestationServer(grpc::ServerBuilder& builder,
                                                                            UnimplementedService& server,
                                                                            std::string service_name);

// How to make and register default servers of one service.
struct UnimplementedServiceFactory {
  std::function<std::unique_ptr<UnimplementedService>()> make;
  // Registers the server under the service's full name.
  std::function<std::unique_ptr<grpc::Service>(grpc::ServerBuilder&, UnimplementedService&)> register_server;
  // Registers the server under the given name.
  std::function<std::unique_ptr<grpc::Service>(grpc::ServerBuilder&, UnimplementedService&, std::string)>
      register_renamed;
};
// Files `factory` under the full service name `name`, replacing an earlier entry. Any thread.
void RegisterUnimplementedServiceFactory(std::string name, UnimplementedServiceFactory factory);
// A copy of the entry filed under `name`; nullopt when there is none. Any thread.
std::optional<UnimplementedServiceFactory> FindUnimplementedServiceFactory(std::string_view name);

// Builds the default description and files this service's factory under its full name. Start-up
// thread, from Init() (inhouse.h); once.
void InitGrpcServer();

}  // namespace offline::external::attest::proto
