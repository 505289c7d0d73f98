/*
 * Turns client options into a connection pool and hands its channels out to callers. DialPool
 * checks the settings, returns a ready pool if there is one, and otherwise takes the new
 * credentials library's path or dials one or more channels itself. dialContext passes a finished
 * dial config to a replaceable function. Both pool types give out shared pointers under a mutex,
 * so Close drops only the pool's own hold on a channel.
 */
#include "cloud/transport/grpc/pool.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <tuple>
#include <utility>

#include "base/format.h"
#include "cloud/transport/grpc/dial_internal.h"

namespace cloud::transport::grpc {
namespace {

DialContextFunc& dialContextSeam() {
  static DialContextFunc* const seam = new DialContextFunc(
      [](const base::ContextPtr&, const internal::DialConfig& config) -> base::Result<std::shared_ptr<::grpc::Channel>> {
        if (config.credentials == nullptr) {
          return base::Fail(base::Error("grpctransport: the dial has no usable transport credentials"));
        }
        return internal::NewChannel(config);
      });
  return *seam;
}

}  // namespace

base::Result<std::shared_ptr<::grpc::Channel>> dialContext(const base::ContextPtr& ctx,
                                                           const internal::DialConfig& config) {
  return dialContextSeam()(ctx, config);
}

ScopedDialContext::ScopedDialContext(DialContextFunc dial) : previous_(std::move(dialContextSeam())) {
  dialContextSeam() = std::move(dial);
}
ScopedDialContext::~ScopedDialContext() { dialContextSeam() = std::move(previous_); }

std::shared_ptr<::grpc::Channel> SingleConnPool::Conn() {
  std::lock_guard lock(mu_);
  // Returns a copy of the pointer, so a caller that already has the channel keeps it alive past
  // Close.
  return conn_;
}

base::Error SingleConnPool::Close() {
  std::lock_guard lock(mu_);
  conn_.reset();
  return {};
}

// num_ is declared before conns_, so the size is read before the vector is moved from. It stays
// fixed, and Num() reports the same count after Close.
RoundRobinConnPool::RoundRobinConnPool(std::vector<std::shared_ptr<::grpc::Channel>> conns)
    : num_(conns.size()), conns_(std::move(conns)) {}

std::shared_ptr<::grpc::Channel> RoundRobinConnPool::Conn() {
  // fetch_add returns the old value, hence the + 1. With three connections the calls get 1 % 3 =
  // 1, 2 % 3 = 2, 3 % 3 = 0. Relaxed order is enough because the counter guards no other data.
  const std::uint32_t i = idx_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::lock_guard lock(mu_);
  // Must come before the modulo, which would divide by zero once Close has emptied the list.
  if (conns_.empty()) return nullptr;
  return conns_[i % conns_.size()];
}

base::Error RoundRobinConnPool::Close() {
  std::vector<std::shared_ptr<::grpc::Channel>> conns;
  {
    std::lock_guard lock(mu_);
    // Takes the list out under the lock and releases the channels after it, so Conn callers do not
    // wait for channel teardown.
    conns.swap(conns_);
  }
  // A gRPC channel cannot fail to close: it goes when its last holder lets go of it.
  std::vector<base::Error> errs;
  for (auto& conn : conns) conn.reset();
  return MultiError(errs);
}

base::Result<ConnPoolPtr> DialPool(const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> options) {
  internal::DialSettings settings = option::ApplyOptions(options);
  if (base::Error err = settings.Validate()) return base::Fail(err);
  if (settings.GRPCConnPool) return settings.GRPCConnPool;

  if (settings.IsNewAuthLibraryEnabled()) {
    if (settings.GRPCConn) return std::make_shared<SingleConnPool>(settings.GRPCConn);
    return dialPoolNewAuth(ctx, /*secure=*/true, settings.GRPCConnPoolSize, settings);
  }

  // A ready connection makes the size 1 whatever was asked for. The size has to be read before the
  // next line clears it.
  const int size = settings.GRPCConn ? 1 : settings.GRPCConnPoolSize;
  settings.GRPCConnPoolSize = 0;
  if (size <= 1) {
    auto conn = dial(ctx, /*insecure=*/false, settings);
    if (!conn) return base::Fail(conn.error());
    return std::make_shared<SingleConnPool>(std::move(*conn));
  }
  std::vector<std::shared_ptr<::grpc::Channel>> conns;
  for (int i = 0; i < size; ++i) {
    auto conn = dial(ctx, /*insecure=*/false, settings);
    if (!conn) {
      // If the third of three dials fails, the two channels already made are let go here.
      std::ignore = RoundRobinConnPool(std::move(conns)).Close();  // what it reports is dropped
      return base::Fail(conn.error());
    }
    conns.push_back(std::move(*conn));
  }
  return std::make_shared<RoundRobinConnPool>(std::move(conns));
}

}  // namespace cloud::transport::grpc
