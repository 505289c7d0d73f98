/*
 * Serves the RemoteAttestation methods over gRPC under a service name chosen at run time.
 * RenamedService binds each method path to a member function of the implementation, gives the call
 * a context with the client's deadline and turns a returned error into a gRPC status. The default
 * server answers from handlers installed by method name and reports UNIMPLEMENTED for a method
 * without one. A process-wide registry maps full service names to factories for such default
 * servers; InitGrpcServer enters this service there, so it has to run before a lookup can rely on
 * the entry. Handlers belong in place before the gRPC server starts.
 */
#include "offline/external/attest/proto/grpc_server.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/method_handler.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

#include "base/demangle.h"
#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/log/log.h"

namespace offline::external::attest::proto {

using base::grpcstatus::GrpcStatus;
using base::grpcstatus::StatusError;
namespace {

// The context a server method runs under: the call's deadline, if the client sent one.
std::pair<base::ContextPtr, base::CancelFunc> ServerCallContext(const grpc::ServerContext& call) {
  const auto deadline = call.deadline();
  // gRPC reports a call without a deadline as time_point::max(). That case gets a cancel function
  // that does nothing, so the caller can call cancel() without asking which case it has.
  if (deadline == std::chrono::system_clock::time_point::max()) return {base::Background(), [] {}};
  return base::WithDeadline(base::Background(), deadline);
}

// An error that carries a GrpcStatus keeps its code, message and details on the wire, and the
// status's own message is sent rather than err.message(). Any other error becomes UNKNOWN with its
// full text.
grpc::Status ToStatus(const base::Error& err) {
  if (const auto* status = base::As<GrpcStatus>(err)) {
    return grpc::Status(static_cast<grpc::StatusCode>(status->code), status->message, status->details);
  }
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
}

// A gRPC service whose paths come from a description instead of generated code. It keeps only a
// pointer to the implementation, which must therefore outlive it.
class RenamedService final : public grpc::Service {
 public:
  RenamedService(GrpcRemoteAttestationServer* impl, GrpcServiceDesc desc) : desc_(std::move(desc)) {
    using S = GrpcRemoteAttestationServer;
    // Add deduces the message types from the member function, but nothing ties that function to
    // the index beside it. A wrong index still compiles and would serve the function under another
    // method's path.
    Add(impl, kFetchPasscodes, &S::FetchPasscodes);
    Add(impl, kAttestationData, &S::AttestationData);
    Add(impl, kDecryptChallenge, &S::DecryptChallenge);
    Add(impl, kStateInformation, &S::StateInformation);
    Add(impl, kSignatureData, &S::SignatureData);
    Add(impl, kVerifyAppliance, &S::VerifyAppliance);
    Add(impl, kSaveReport, &S::SaveReport);
    Add(impl, kGetActivationKeyPaths, &S::GetActivationKeyPaths);
    Add(impl, kSaveActivationKeys, &S::SaveActivationKeys);
    Add(impl, kFetchSessionID, &S::FetchSessionID);
    Add(impl, kGetServerLogs, &S::GetServerLogs);
  }

 private:
  template <class Req, class Resp>
  void Add(GrpcRemoteAttestationServer* impl, Method m,
           base::Result<Resp> (GrpcRemoteAttestationServer::*method)(const base::ContextPtr&,
                                                                      const Req&)) {
    // The lambda captures just the member pointer; the runtime's handler object holds impl and
    // passes it in as `server` on each call.
    auto handler = [method](GrpcRemoteAttestationServer* server, grpc::ServerContext* call,
                            const Req* req, Resp* resp) {
      auto [ctx, cancel] = ServerCallContext(*call);
      base::Result<Resp> result = (server->*method)(ctx, *req);
      // Cancelled on success and failure alike, once the method has returned, so that the deadline
      // context does not linger until its time comes.
      cancel();
      // On failure `resp` stays untouched and the client gets the status alone.
      if (!result) return ToStatus(result.error());
      *resp = std::move(*result);
      return grpc::Status::OK;
    };
    // Both raw allocations change owner here: the service takes the method record, and the record
    // takes its handler. The path is passed as a bare pointer into desc_, which is why desc_ has
    // to be initialized before the constructor body calls Add.
    AddMethod(new grpc::internal::RpcServiceMethod(
        desc_.method_paths[m].c_str(), grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<GrpcRemoteAttestationServer, Req, Resp,
                                             google::protobuf::MessageLite,
                                             google::protobuf::MessageLite>(handler, impl)));
  }

  // The runtime keeps pointers to the method paths; the description never moves.
  const GrpcServiceDesc desc_;
};

// The registry of default-server factories by full service name.
struct FactoryRegistry {
  std::shared_mutex mu;
  // std::less<> lets a lookup by string_view go without building a std::string.
  std::map<std::string, UnimplementedServiceFactory, std::less<>> by_name;  // guarded by mu
};

FactoryRegistry& Factories() {
  // Created on first use and never destroyed, so registration works during static initialization
  // and lookups still work during shutdown.
  static auto* registry = new FactoryRegistry();
  return *registry;
}

// The handler type a default server takes for one method, and its printed name.
struct HandlerType {
  // Compared for exact equality with the type held in the std::any.
  std::type_index type;
  std::string name;
};

template <class Req, class Resp>
HandlerType HandlerTypeOf() {
  // A std::any remembers the exact type stored in it. A lambda put in directly has its own closure
  // type and does not match; it must be converted to GrpcMethodHandler<Req, Resp> first.
  return {typeid(GrpcMethodHandler<Req, Resp>),
          base::Sprintf("func(context.Context, *%s) (*%s, error)", Req::descriptor()->full_name(),
                        Resp::descriptor()->full_name())};
}

// Entries are looked up by Method value, so their order must follow that enumeration. A missing
// entry does not compile, but two swapped ones do: SetMethodHandler would then demand the wrong
// type, and Dispatch, which casts to the right one, would not find the handler.
const std::array<HandlerType, kMethodCount>& HandlerTypes() {
  static const auto* types = new std::array<HandlerType, kMethodCount>{
      HandlerTypeOf<pb::FetchPasscodesRequest, pb::FetchPasscodesResponse>(),
      HandlerTypeOf<pb::AttestationDataRequest, pb::AttestationDataResponse>(),
      HandlerTypeOf<pb::DecryptChallengeRequest, pb::DecryptChallengeResponse>(),
      HandlerTypeOf<pb::StateInformationRequest, pb::StateInformationResponse>(),
      HandlerTypeOf<pb::SignatureDataRequest, pb::SignatureDataResponse>(),
      HandlerTypeOf<pb::VerifyApplianceRequest, pb::VerifyApplianceResponse>(),
      HandlerTypeOf<pb::SaveReportRequest, pb::SaveReportResponse>(),
      HandlerTypeOf<pb::GetActivationKeyPathsRequest, pb::GetActivationKeyPathsResponse>(),
      HandlerTypeOf<pb::SaveActivationKeysRequest, pb::SaveActivationKeysResponse>(),
      HandlerTypeOf<pb::FetchSessionIDRequest, pb::FetchSessionIDResponse>(),
      HandlerTypeOf<pb::GetServerLogsRequest, pb::GetServerLogsResponse>(),
  };
  return *types;
}

// The printed name of what `value` holds: a method handler type by its signature, "<nil>" for
// nothing, any other type by its demangled C++ name.
std::string TypeNameOf(const std::any& value) {
  if (!value.has_value()) return "<nil>";
  // All methods are searched, not just the one being set, so a handler meant for another method is
  // reported by its readable signature.
  for (const HandlerType& t : HandlerTypes()) {
    if (t.type == value.type()) return t.name;
  }
  return base::Demangle(value.type().name());
}

}  // namespace

// The metadata argument is ignored: the description carries kSchemaPath whatever the caller
// passes.
GrpcServiceDesc GenerateRemoteAttestationServiceDesc(std::string service_name, std::string_view /*metadata*/) {
  GrpcServiceDesc desc;
  for (std::size_t m = 0; m < kMethodCount; ++m) desc.method_paths[m] = MethodPath(service_name, Method(m));
  // Moved only after the loop, since every path is built from the name.
  desc.service_name = std::move(service_name);
  desc.metadata = kSchemaPath;
  return desc;
}

const GrpcServiceDesc& DefaultRemoteAttestationServiceDesc() {
  static const auto* desc =
      new GrpcServiceDesc(GenerateRemoteAttestationServiceDesc(std::string(kFullServiceName), kSchemaPath));
  return *desc;
}

// The builder stores a bare pointer to the service, so the caller must keep the returned object,
// and impl with it, until the server has shut down. Moving the unique_ptr is fine, as the service
// itself stays where it is.
std::unique_ptr<grpc::Service> RegisterRemoteAttestationServerWithServiceRenamed(
    grpc::ServerBuilder& builder, GrpcRemoteAttestationServer* impl, std::string service_name) {
  auto service = std::make_unique<RenamedService>(
      impl, GenerateRemoteAttestationServiceDesc(std::move(service_name), kSchemaPath));
  builder.RegisterService(service.get());
  return service;
}

// Installs the handler for one method, replacing an earlier one. An unknown name, an empty
// std::any or a handler of another type gives an error and leaves the installed handlers as they
// were. No lock is taken here or in Dispatch, so this must not run while calls are being served.
base::Error UnimplementedRemoteAttestationServer::SetMethodHandler(std::string_view name,
                                                                   std::any handler) {
  for (std::size_t m = 0; m < kMethodCount; ++m) {
    if (kMethodNames[m] != name) continue;
    const HandlerType& want = HandlerTypes()[m];
    if (!handler.has_value() || handler.type() != want.type) {
      return base::Errorf("Invalid handler type for method %q: %s, want %s", name,
                          TypeNameOf(handler), want.name);
    }
    handlers_[m] = std::move(handler);
    return {};
  }
  return base::Errorf("Unknown method name for service %q: %q", kServiceName, name);
}

// Resp comes first because callers have to name it, while Req is deduced from the request. The
// pointer form of any_cast yields null for an empty slot instead of throwing, and that null is
// what leads to UNIMPLEMENTED. ToStatus later passes that code on to the client.
template <class Resp, class Req>
base::Result<Resp> UnimplementedRemoteAttestationServer::Dispatch(Method m,
                                                                  const base::ContextPtr& ctx,
                                                                  const Req& req) const {
  if (const auto* handler = std::any_cast<GrpcMethodHandler<Req, Resp>>(&handlers_[m])) {
    return (*handler)(ctx, req);
  }
  return base::Fail(StatusError(grpc::StatusCode::UNIMPLEMENTED,
                                base::Sprintf("method %q not implemented", kMethodNames[m])));
}

// This and the following overrides differ only in the slot and the response type. The two must
// belong together, because a mismatch makes the cast in Dispatch fail and the method look
// unimplemented even with a handler set.
base::Result<pb::FetchPasscodesResponse> UnimplementedRemoteAttestationServer::FetchPasscodes(
    const base::ContextPtr& ctx, const pb::FetchPasscodesRequest& req) {
  return Dispatch<pb::FetchPasscodesResponse>(kFetchPasscodes, ctx, req);
}
base::Result<pb::AttestationDataResponse> UnimplementedRemoteAttestationServer::AttestationData(
    const base::ContextPtr& ctx, const pb::AttestationDataRequest& req) {
  return Dispatch<pb::AttestationDataResponse>(kAttestationData, ctx, req);
}
base::Result<pb::DecryptChallengeResponse> UnimplementedRemoteAttestationServer::DecryptChallenge(
    const base::ContextPtr& ctx, const pb::DecryptChallengeRequest& req) {
  return Dispatch<pb::DecryptChallengeResponse>(kDecryptChallenge, ctx, req);
}
base::Result<pb::StateInformationResponse> UnimplementedRemoteAttestationServer::StateInformation(
    const base::ContextPtr& ctx, const pb::StateInformationRequest& req) {
  return Dispatch<pb::StateInformationResponse>(kStateInformation, ctx, req);
}
base::Result<pb::SignatureDataResponse> UnimplementedRemoteAttestationServer::SignatureData(
    const base::ContextPtr& ctx, const pb::SignatureDataRequest& req) {
  return Dispatch<pb::SignatureDataResponse>(kSignatureData, ctx, req);
}
base::Result<pb::VerifyApplianceResponse> UnimplementedRemoteAttestationServer::VerifyAppliance(
    const base::ContextPtr& ctx, const pb::VerifyApplianceRequest& req) {
  return Dispatch<pb::VerifyApplianceResponse>(kVerifyAppliance, ctx, req);
}
base::Result<pb::SaveReportResponse> UnimplementedRemoteAttestationServer::SaveReport(
    const base::ContextPtr& ctx, const pb::SaveReportRequest& req) {
  return Dispatch<pb::SaveReportResponse>(kSaveReport, ctx, req);
}
base::Result<pb::GetActivationKeyPathsResponse>
UnimplementedRemoteAttestationServer::GetActivationKeyPaths(
    const base::ContextPtr& ctx, const pb::GetActivationKeyPathsRequest& req) {
  return Dispatch<pb::GetActivationKeyPathsResponse>(kGetActivationKeyPaths, ctx, req);
}
base::Result<pb::SaveActivationKeysResponse>
UnimplementedRemoteAttestationServer::SaveActivationKeys(
    const base::ContextPtr& ctx, const pb::SaveActivationKeysRequest& req) {
  return Dispatch<pb::SaveActivationKeysResponse>(kSaveActivationKeys, ctx, req);
}
base::Result<pb::FetchSessionIDResponse> UnimplementedRemoteAttestationServer::FetchSessionID(
    const base::ContextPtr& ctx, const pb::FetchSessionIDRequest& req) {
  return Dispatch<pb::FetchSessionIDResponse>(kFetchSessionID, ctx, req);
}
base::Result<pb::GetServerLogsResponse> UnimplementedRemoteAttestationServer::GetServerLogs(
    const base::ContextPtr& ctx, const pb::GetServerLogsRequest& req) {
  return Dispatch<pb::GetServerLogsResponse>(kGetServerLogs, ctx, req);
}
std::unique_ptr<UnimplementedService> NewUnimplementedRemoteAttestationServer() {
  return std::make_unique<UnimplementedRemoteAttestationServer>();
}

std::unique_ptr<grpc::Service> RegisterUnimplementedRemoteAttestationServer(grpc::ServerBuilder& builder,
                                                                            UnimplementedService& server,
                                                                            std::string service_name) {
  // The factory interface passes the server as its base type, so the concrete type is checked at
  // run time. The code below relies on Fatalf not returning; otherwise a null impl would be
  // registered.
  auto* impl = dynamic_cast<UnimplementedRemoteAttestationServer*>(&server);
  if (impl == nullptr) {
    base::log::Fatalf("RegisterUnimplementedRemoteAttestationServer: %s is no default RemoteAttestation server",
                      base::Demangle(typeid(server).name()));
  }
  return RegisterRemoteAttestationServerWithServiceRenamed(builder, impl, std::move(service_name));
}

void RegisterUnimplementedServiceFactory(std::string name, UnimplementedServiceFactory factory) {
  FactoryRegistry& r = Factories();
  std::unique_lock lock(r.mu);
  // A second registration under the same name replaces the first.
  r.by_name.insert_or_assign(std::move(name), std::move(factory));
}

std::optional<UnimplementedServiceFactory> FindUnimplementedServiceFactory(std::string_view name) {
  FactoryRegistry& r = Factories();
  std::shared_lock lock(r.mu);
  const auto it = r.by_name.find(name);
  if (it == r.by_name.end()) return std::nullopt;
  // Returns a copy, so the caller can use the factory after the lock is released, even if the
  // entry is replaced meanwhile.
  return it->second;
}

void InitGrpcServer() {
  static std::once_flag once;
  // Repeated and concurrent calls register once. A factory registered under the same name before
  // the first call is overwritten; one registered afterwards stays, since later calls do nothing.
  std::call_once(once, [] {
    DefaultRemoteAttestationServiceDesc();
    RegisterUnimplementedServiceFactory(
        std::string(kFullServiceName),
        {.make = NewUnimplementedRemoteAttestationServer,
         .register_server =
             [](grpc::ServerBuilder& builder, UnimplementedService& server) {
               // Fixes the name to the default one; register_renamed is the same function with the
               // name left to the caller.
               return RegisterUnimplementedRemoteAttestationServer(builder, server, std::string(kFullServiceName));
             },
         .register_renamed = RegisterUnimplementedRemoteAttestationServer});
  });
}

}  // namespace offline::external::attest::proto
