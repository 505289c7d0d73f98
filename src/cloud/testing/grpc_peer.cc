/*
 * Runs the Python gRPC server as a child process and reads back what it recorded. Start makes a
 * temporary folder, launches the script with a log path inside it and takes the port from the
 * first line the child prints. Calls parses that log afresh each time, so the file is the only way
 * the recorded calls come back. CallUnary needs no peer: it makes one blocking call on a channel
 * the caller supplies.
 */
#include "cloud/testing/grpc_peer.h"

#include <google/protobuf/empty.pb.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/status.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/format.h"
#include "base/os/file.h"
#include "cloud/testing/local_ca.h"
#include "testing/e2e/child.h"

namespace cloud::testing {

// Compares keys exactly, case included, and keeps repeated keys in the order received.
std::vector<std::string> GRPCCall::Values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata) {
    if (k == key) out.push_back(v);
  }
  return out;
}

base::Result<std::unique_ptr<GRPCPeer>> GRPCPeer::Start(Config config) {
  // The constructor is private, so make_unique cannot reach it. Once dir_ is set, a failing return
  // below destroys the peer, which also removes the folder.
  std::unique_ptr<GRPCPeer> peer(new GRPCPeer());
  const base::Result<std::string> dir = base::os::MakeTempDir("/tmp/halvane-grpc-peer-");
  if (!dir) return base::Fail(base::Errorf("temporary folder: %v", dir.error()));
  peer->dir_ = *dir;
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(HALVANE_SOURCE_DIR) + "/testing/cloud/grpc_server.py",
                                   "--log", peer->dir_ + "/calls.log"};
  if (config.tls) {
    const LocalCA& ca = TestCA();
    argv.insert(argv.end(), {"--tls-cert", ca.server_cert, "--tls-key", ca.server_key});
    if (config.require_client_cert) argv.insert(argv.end(), {"--client-ca", ca.ca_cert});
  }
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  peer->child_ = std::move(*child);
  auto line = peer->child_->AwaitLine(std::chrono::seconds(30));
  if (!line) return base::Fail(base::Errorf("grpc_server.py did not start: %w", line.error()));
  peer->port_ = std::atoi(line->c_str());
  // atoi gives 0 for text that does not begin with a number, so "50051" passes and an error
  // message is rejected here.
  if (peer->port_ <= 0) return base::Fail(base::Error(base::Sprintf("grpc_server.py printed %q, not a port", *line)));
  return peer;
}

GRPCPeer::~GRPCPeer() {
  // The server goes first, so nothing writes to the log while its folder is removed.
  child_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string GRPCPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<GRPCCall> GRPCPeer::Calls() const {
  std::vector<GRPCCall> out;
  std::ifstream in(dir_ + "/calls.log");
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a malformed line yields a discarded value instead of throwing.
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line still being written
    GRPCCall call;
    call.method = j.value("method", "");
    // Each entry is a [key, value] array. j is not const, so a missing member reads as null and
    // the loop runs zero times.
    for (const auto& kv : j["metadata"]) call.metadata.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
    if (j["client_cn"].is_string()) call.client_cn = j["client_cn"].get<std::string>();
    call.outcome = j.value("outcome", "");
    out.push_back(std::move(call));
  }
  return out;
}

::grpc::Status CallUnary(const std::shared_ptr<::grpc::Channel>& channel, const std::string& method,
                         ::grpc::ClientContext& ctx) {
  // RpcMethod keeps the pointer, not a copy; `method` outlives it because the call below blocks.
  const ::grpc::internal::RpcMethod rpc(method.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC);
  google::protobuf::Empty request, reply;
  return ::grpc::internal::BlockingUnaryCall<google::protobuf::MessageLite, google::protobuf::MessageLite>(
      channel.get(), rpc, &ctx, request, &reply);
}

}  // namespace cloud::testing
