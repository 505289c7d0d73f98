// The shipped TLS clients with no roots named, for the roots tests (roots_windows_test.cc). For
// each argument "https:<url>" a GET through the HTTP transport, for each "grpc:<host:port>" a
// unary call through the key-management service's gRPC transport; prints one line per argument,
// "<argument> trusted" when the server's certificate was accepted (an HTTP answer, or the gRPC
// server's own UNIMPLEMENTED), else "<argument> refused: <why>".
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/internal/endpoint.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

std::string HTTPSOutcome(const std::string& url) {
  namespace http = cloud::platform::http;
  const http::Client client(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kLimit);
  base::Result<http::Response> res = client.Get(ctx, url);
  std::string outcome = "trusted";
  if (res) {
    (void)http::ReadAll(*res->body);
    (void)res->body->Close();
  } else {
    outcome = "refused: " + res.error().message();
  }
  cancel();
  return outcome;
}

std::string GRPCOutcome(const std::string& address) {
  cloud::transport::internal::DialSettings settings;
  settings.DefaultEndpoint = address;
  settings.DefaultMTLSEndpoint = address;
  auto config = cloud::transport::internal::GetGRPCTransportConfigAndEndpoint(settings);
  if (!config) return "refused: " + config.error().message();
  grpc::GenericStub stub(grpc::CreateChannel(config->endpoint, config->credentials));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kLimit);
  grpc::Slice slice(std::string("probe"));
  grpc::ByteBuffer request(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/roots.test.Probe/Call", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  const grpc::Status status = done.get_future().get();
  // The servers of the tests answer every call that reaches them UNIMPLEMENTED.
  if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED) return "trusted";
  return "refused: status " + std::to_string(status.error_code()) + ": " + status.error_message();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string outcome;
    if (arg.starts_with("https:")) {
      outcome = HTTPSOutcome(arg.substr(6));
    } else if (arg.starts_with("grpc:")) {
      outcome = GRPCOutcome(arg.substr(5));
    } else {
      std::cerr << "roots_probe: " << arg << " is neither https:<url> nor grpc:<host:port>\n";
      return 2;
    }
    std::cout << arg << " " << outcome << std::endl;
  }
  return 0;
}
