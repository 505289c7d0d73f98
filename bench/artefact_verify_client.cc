// The tool's side of the artefact benchmark (bench/artefact_verify.py): what the tool does with
// the appliance's signed artefacts, alone. It starts like the tool, dials the appliance with the
// tool's channel set-up, fetches SignatureData through the tool's stub and checks it with
// VerifySignature against one public key (the BOM check off, the main program checked).
//
//   artefact_verify_client <ip> <public key PEM file>
//   artefact_verify_client <ip> --floor
//
// Exits 0 when the signature verifies, 1 with the error on standard error otherwise. With
// --floor it is the floor of the unary call: the same start-up, channel and call, with the
// response received by gRPC and dropped unparsed.
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/context.h"
#include "base/exit.h"
#include "base/format.h"
#include "halvane/start.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/signature.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/service.h"

namespace {

namespace client = offline::external::attest::client;
namespace proto = offline::external::attest::proto;

base::Error Verify(const std::string& ip, const std::string& key_path) {
  std::ifstream in(key_path, std::ios::binary);
  if (!in) return base::Errorf("reading %s failed", key_path);
  offline::external::attest::keys::KeyList keys(1);
  keys[0].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::minutes(5));
  auto channel = client::ClientConn(ctx, client::Target(ip));
  if (!channel) return channel.error();
  auto stub = proto::NewRemoteAttestationClient(*channel, std::string(proto::kFullServiceName));
  auto resp = stub->SignatureDataDigests(ctx, {});
  cancel();
  if (!resp) return base::Errorf("SignatureData: %v", resp.error());
  return client::VerifySignature(*resp, keys, false, false);
}

// The call alone: the response arrives in gRPC's buffers and is dropped.
base::Error Floor(const std::string& ip) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::minutes(5));
  auto channel = client::ClientConn(ctx, client::Target(ip));
  cancel();
  if (!channel) return channel.error();
  const std::string path = proto::MethodPath(proto::kFullServiceName, proto::kSignatureData);
  const grpc::internal::RpcMethod method(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, *channel);
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
  grpc::ByteBuffer received;
  const grpc::Status status =
      grpc::internal::BlockingUnaryCall<proto::pb::SignatureDataRequest, grpc::ByteBuffer>(
          channel->get(), method, &call, proto::pb::SignatureDataRequest(), &received);
  if (!status.ok()) return base::Errorf("SignatureData: %s", status.error_message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  halvane::Start(argc, argv);
  if (argc != 3) {
    std::fputs("usage: artefact_verify_client <ip> <public key PEM file>\n", stderr);
    base::Exit(2);
  }
  const std::string mode = argv[2];
  if (base::Error err = mode == "--floor" ? Floor(argv[1]) : Verify(argv[1], argv[2])) {
    std::fputs((err.message() + "\n").c_str(), stderr);
    base::Exit(1);
  }
  base::Exit(0);
}
