/*
 * Makes RemoteAttestation servable by the rpc framework. BuildDesc fills one description with a
 * slot per method, and each slot points to an instance of Handle that casts the framework's
 * untyped server and request back to their real types before calling the method. Init files that
 * description under the short and the full service name and then sets up the gRPC side, so it has
 * to run before either is looked up.
 */
#include "offline/external/attest/proto/inhouse.h"

#include <typeindex>

#include "base/log/log.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/service.h"
#include "rpc/call/call.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"

namespace offline::external::attest::proto {
namespace {

// The framework's handler of one method: runs the server's method with the call's context and,
// on success, makes the filled response the call's reply.
template <class Req, class Resp,
          base::Error (RemoteAttestationServer::*kMethod)(const base::ContextPtr&, const Req&,
                                                          Resp*)>
base::Error Handle(const std::any& server, rpc::Call& call,
                   const google::protobuf::Message& request) {
  const auto* req = dynamic_cast<const Req*>(&request);
  // A mismatch means the method table is wired wrongly, which no caller can mend, so it ends the
  // process. The code below relies on Fatal not returning.
  if (req == nullptr) base::log::Fatal("RemoteAttestation handler: request of the wrong type");
  // any_cast matches the exact type, so the std::any must hold a RemoteAttestationServer*. A
  // pointer to a derived class stored under its own type is not found, and a stored null is
  // rejected as well.
  auto* const* impl = std::any_cast<RemoteAttestationServer*>(&server);
  if (impl == nullptr || *impl == nullptr) {
    base::log::Fatal("RemoteAttestation handler: no RemoteAttestationServer");
  }
  auto resp = std::make_unique<Resp>();
  // On failure the half-filled response is freed here and the call's pay_value stays untouched.
  if (base::Error err = ((*impl)->*kMethod)(rpc::Context(&call), *req, resp.get())) return err;
  call.pay_value = std::move(resp);
  return {};
}

template <class Req, class Resp,
          base::Error (RemoteAttestationServer::*kMethod)(const base::ContextPtr&, const Req&,
                                                          Resp*)>
void Describe(rpc::MethodDesc& m, Method method) {
  m.method_name = kMethodNames[method];
  m.package_name = kPackageName;
  // Default instances live as long as the program, so keeping their addresses in the description
  // is sound.
  m.argument_type = &Req::default_instance();
  m.result_type = &Resp::default_instance();
  m.legacy_client_initial_tokens = -1;
  m.legacy_server_initial_tokens = -1;
  m.client_max_tokens = 16'000'000;
  m.server_max_tokens = 16'000'000;
  m.optional_fields = 0xF000;
  m.handler = &Handle<Req, Resp, kMethod>;
}

rpc::ServiceDesc* BuildDesc() {
  using S = RemoteAttestationServer;
  auto* desc = new rpc::ServiceDesc();
  desc->filename = kSchemaPath;
  desc->service_name = kServiceName;
  desc->handler_type = typeid(RemoteAttestationServer);
  desc->grpc_handler_type = typeid(GrpcRemoteAttestationServer);
  desc->full_name = kFullServiceName;
  desc->optional_fields = 1;
  // Sized up front because the slots are filled by index. The compiler checks that request,
  // response and member function fit together, but not that the index and the name argument agree:
  // both must be the same Method value.
  desc->methods = std::vector<rpc::MethodDesc>(kMethodCount);
  auto& ms = desc->methods;
  Describe<pb::FetchPasscodesRequest, pb::FetchPasscodesResponse, &S::FetchPasscodes>(
      ms[kFetchPasscodes], kFetchPasscodes);
  Describe<pb::AttestationDataRequest, pb::AttestationDataResponse, &S::AttestationData>(
      ms[kAttestationData], kAttestationData);
  Describe<pb::DecryptChallengeRequest, pb::DecryptChallengeResponse, &S::DecryptChallenge>(
      ms[kDecryptChallenge], kDecryptChallenge);
  Describe<pb::StateInformationRequest, pb::StateInformationResponse, &S::StateInformation>(
      ms[kStateInformation], kStateInformation);
  Describe<pb::SignatureDataRequest, pb::SignatureDataResponse, &S::SignatureData>(
      ms[kSignatureData], kSignatureData);
  Describe<pb::VerifyApplianceRequest, pb::VerifyApplianceResponse, &S::VerifyAppliance>(
      ms[kVerifyAppliance], kVerifyAppliance);
  Describe<pb::SaveReportRequest, pb::SaveReportResponse, &S::SaveReport>(ms[kSaveReport],
                                                                          kSaveReport);
  Describe<pb::GetActivationKeyPathsRequest, pb::GetActivationKeyPathsResponse,
           &S::GetActivationKeyPaths>(ms[kGetActivationKeyPaths], kGetActivationKeyPaths);
  Describe<pb::SaveActivationKeysRequest, pb::SaveActivationKeysResponse, &S::SaveActivationKeys>(
      ms[kSaveActivationKeys], kSaveActivationKeys);
  Describe<pb::FetchSessionIDRequest, pb::FetchSessionIDResponse, &S::FetchSessionID>(
      ms[kFetchSessionID], kFetchSessionID);
  Describe<pb::GetServerLogsRequest, pb::GetServerLogsResponse, &S::GetServerLogs>(
      ms[kGetServerLogs], kGetServerLogs);
  return desc;
}

}  // namespace

const rpc::ServiceDesc& RemoteAttestationServiceDesc() {
  // Built once, on first use, and never freed, because the registry is given its address.
  static const rpc::ServiceDesc* desc = BuildDesc();
  return *desc;
}

void Init() {
  rpc::RegisterServiceDesc(kServiceName, &RemoteAttestationServiceDesc());
  rpc::RegisterServiceDesc(kFullServiceName, &RemoteAttestationServiceDesc());
  InitGrpcServer();
}

}  // namespace offline::external::attest::proto
