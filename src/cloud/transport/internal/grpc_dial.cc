/*
 * Creates a gRPC channel from a finished dial configuration. The configuration shares ownership of
 * its interceptor factories, while gRPC takes sole ownership of the ones it is handed, so each
 * factory is wrapped in a small forwarding object that keeps a shared reference to it for as long
 * as the wrapper lives.
 */
#include "cloud/transport/internal/grpc_dial.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/client_interceptor.h>

namespace cloud::transport::internal {
namespace {

// Lends a shared factory to a channel, which wants factories of its own.
class SharedFactory final : public ::grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit SharedFactory(std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> factory)
      : factory_(std::move(factory)) {}
  ::grpc::experimental::Interceptor* CreateClientInterceptor(::grpc::experimental::ClientRpcInfo* info) override {
    return factory_->CreateClientInterceptor(info);
  }

 private:
  const std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> factory_;
};

}  // namespace

std::shared_ptr<::grpc::Channel> NewChannel(const DialConfig& config) {
  if (config.interceptors.empty()) return ::grpc::CreateCustomChannel(config.target, config.credentials, config.args);
  std::vector<std::unique_ptr<::grpc::experimental::ClientInterceptorFactoryInterface>> factories;
  for (const auto& factory : config.interceptors) {
    // Null entries are dropped and the order of the rest is kept. A list of one null factory still
    // takes the call below, with an empty vector.
    if (factory != nullptr) factories.push_back(std::make_unique<SharedFactory>(factory));
  }
  return ::grpc::experimental::CreateCustomChannelWithInterceptors(config.target, config.credentials, config.args,
                                                                   std::move(factories));
}

}  // namespace cloud::transport::internal
