// The appliance side of the artefact benchmark (bench/artefact_verify.py): serves SignatureData
// on the project's server bindings with one file as the main-program artefact and its signature.
//
//   artefact_verify_server <ip> <artefact file> <signature file>
//
// The response is an export job on a non-edge appliance, so with the BOM check off the client
// checks exactly that one artefact. Prints "serving <ip>:8081" once it listens and serves until
// standard input ends or a signal stops it. Each line read from standard input has the response
// for the next call copied ahead and is answered with "ready".
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "base/format.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/proto/grpc_server.h"

namespace {

namespace client = offline::external::attest::client;
namespace proto = offline::external::attest::proto;
namespace pb = proto::pb;

// The response, with one copy made ahead of a call so that the call's time holds the server's
// serialization but not that copy. Called from the main thread and the server's threads.
class Responses {
 public:
  explicit Responses(pb::SignatureDataResponse resp) : resp_(std::move(resp)) { Prepare(); }

  // Makes the copy for the next call unless one is ready.
  void Prepare() {
    std::lock_guard l(mu_);
    if (!next_) next_ = resp_;
  }

  // The copy made ahead, or a new one.
  pb::SignatureDataResponse Take() {
    std::lock_guard l(mu_);
    if (!next_) return resp_;
    pb::SignatureDataResponse out = std::move(*next_);
    next_.reset();
    return out;
  }

 private:
  const pb::SignatureDataResponse resp_;
  std::mutex mu_;
  std::optional<pb::SignatureDataResponse> next_;
};

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: artefact_verify_server <ip> <artefact file> <signature file>\n", stderr);
    return 2;
  }
  const std::string target = client::Target(argv[1]);
  pb::SignatureDataResponse resp;
  if (!ReadFile(argv[2], *resp.mutable_fv_bin()) || !ReadFile(argv[3], *resp.mutable_fv_signature())) {
    std::fputs(base::Sprintf("reading %s or %s failed\n", argv[2], argv[3]).c_str(), stderr);
    return 1;
  }
  resp.set_is_export(true);

  Responses responses(std::move(resp));

  proto::UnimplementedRemoteAttestationServer appliance;
  using Handler = proto::GrpcMethodHandler<pb::SignatureDataRequest, pb::SignatureDataResponse>;
  if (base::Error err = appliance.SetMethodHandler(
          "SignatureData", Handler([&responses](const base::ContextPtr&, const pb::SignatureDataRequest&) {
            return base::Result<pb::SignatureDataResponse>(responses.Take());
          }))) {
    std::fputs((err.message() + "\n").c_str(), stderr);
    return 1;
  }
  grpc::ServerBuilder builder;
  auto service = proto::RegisterRemoteAttestationServerWithServiceRenamed(builder, &appliance,
                                                                          std::string(proto::kFullServiceName));
  builder.AddListeningPort(target, grpc::InsecureServerCredentials());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    std::fputs(base::Sprintf("cannot listen on %s\n", target).c_str(), stderr);
    return 1;
  }
  std::cout << "serving " << target << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
    responses.Prepare();
    std::cout << "ready" << std::endl;
  }
  server->Shutdown();
  return 0;
}
