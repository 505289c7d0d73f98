// The tool's side of the artefact benchmark (bench/artefact_verify.py): what the tool does with
// the appliance's signed artefacts, alone. It starts like the tool, dials the appliance with the
// tool's channel set-up, fetches SignatureData through the tool's stub and checks it with
// VerifySignature against one public key (the BOM check off, the main program checked).
//
//   artefact_verify_client <ip> <public key PEM file>
//
// Exits 0 when the signature verifies, 1 with the error on standard error otherwise.
#include <grpcpp/channel.h>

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
  auto resp = stub->SignatureData(ctx, {});
  cancel();
  if (!resp) return base::Errorf("SignatureData: %v", resp.error());
  return client::VerifySignature(*resp, keys, false, false);
}

}  // namespace

int main(int argc, char** argv) {
  halvane::Start(argc, argv);
  if (argc != 3) {
    std::fputs("usage: artefact_verify_client <ip> <public key PEM file>\n", stderr);
    base::Exit(2);
  }
  if (base::Error err = Verify(argv[1], argv[2])) {
    std::fputs((err.message() + "\n").c_str(), stderr);
    base::Exit(1);
  }
  base::Exit(0);
}
