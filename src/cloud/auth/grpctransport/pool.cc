/*
 * Hands out gRPC channels under a mutex and drops them on close. Close first moves the channels
 * out of the pool and lets them go after the lock is released, so a later Connection call gets
 * null. A caller that still holds a channel keeps it alive.
 */
#include "cloud/auth/grpctransport/pool.h"

#include <grpcpp/channel.h>

#include <utility>

namespace cloud::auth::grpctransport {

std::shared_ptr<::grpc::Channel> singleConnPool::Connection() {
  std::lock_guard<std::mutex> l(mu_);
  return conn_;
}

base::Error singleConnPool::Close() {
  std::shared_ptr<::grpc::Channel> conn;
  {
    std::lock_guard<std::mutex> l(mu_);
    conn = std::move(conn_);
  }
  // A channel closes when its last holder lets go; closing cannot fail.
  return base::Error();
}

roundRobinConnPool::roundRobinConnPool(std::vector<std::shared_ptr<::grpc::Channel>> conns)
    : num_(conns.size()), conns_(std::move(conns)) {}

std::shared_ptr<::grpc::Channel> roundRobinConnPool::Connection() {
  // With three connections, a counter going from 0 to 1 picks position 1; the next calls pick 2,
  // then 0.
  const std::uint32_t idx = idx_.fetch_add(1) + 1;
  std::lock_guard<std::mutex> l(mu_);
  // num_ keeps its original value after Close, so the list itself must be checked before indexing.
  if (conns_.empty()) return nullptr;
  return conns_[idx % num_];
}

base::Error roundRobinConnPool::Close() {
  std::vector<std::shared_ptr<::grpc::Channel>> conns;
  {
    std::lock_guard<std::mutex> l(mu_);
    conns.swap(conns_);
  }
  std::vector<base::Error> errs;
  for (auto& conn : conns) {
    conn.reset();
    errs.emplace_back();  // letting go of a channel cannot fail
  }
  return multiError(std::move(errs)).AsError();
}

std::string multiError::Error() const { return transport::internal::MultiErrorText(errs_); }

base::Error multiError::AsError() const { return transport::internal::MultiError(errs_); }

}  // namespace cloud::auth::grpctransport
