// The pools Dial hands back: one gRPC connection, or several used in turn. A pool is a
// transport::internal::ConnPool, so the API clients run their calls through it as through the
// pools of the API transports; Connection gives the connection the next call should use (for
// a stub of the caller's own, or a stream).
//
// Only the two kinds below are GRPCClientConnPools. Pools may be used from any thread at once;
// their connection lists never change after creation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "cloud/transport/internal/conn_pool.h"

namespace grpc {
class Channel;
}

namespace cloud::auth::grpctransport {

class GRPCClientConnPool : public transport::internal::ConnPool {
 public:
  // The connection for the next call; null once the pool is closed.
  virtual std::shared_ptr<::grpc::Channel> Connection() = 0;
  // The number of connections.
  virtual int Len() const = 0;

  std::shared_ptr<::grpc::Channel> Conn() final { return Connection(); }
  int Num() const final { return Len(); }

 private:
  // Only the pools of this package derive from it.
  GRPCClientConnPool() = default;
  friend class singleConnPool;
  friend class roundRobinConnPool;
};

// One connection; Close lets go of it.
class singleConnPool final : public GRPCClientConnPool {
 public:
  explicit singleConnPool(std::shared_ptr<::grpc::Channel> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<::grpc::Channel> Connection() override;
  int Len() const override { return 1; }
  base::Error Close() override;

 private:
  std::mutex mu_;
  std::shared_ptr<::grpc::Channel> conn_;  // guarded by mu_; null after Close
};

// Connections used in turn: each Connection (and so each Invoke) adds 1 to a 32-bit counter,
// which wraps, and takes the connection at the new value modulo Len(), so the first call after
// creation goes to the connection at position 1.
class roundRobinConnPool final : public GRPCClientConnPool {
 public:
  // REQUIRES: `conns` is not empty.
  explicit roundRobinConnPool(std::vector<std::shared_ptr<::grpc::Channel>> conns);
  std::shared_ptr<::grpc::Channel> Connection() override;
  int Len() const override { return static_cast<int>(num_); }
  // Lets go of every connection; the errors met, as a multiError, or none.
  base::Error Close() override;

  // Sets the counter, so that tests can reach its wrap.
  void setIndexForTesting(std::uint32_t idx) { idx_.store(idx); }

 private:
  const std::size_t num_;
  std::atomic<std::uint32_t> idx_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<::grpc::Channel>> conns_;  // guarded by mu_; empty after Close
};

// Several errors as one. Its text, over the non-empty errors: "(0 errors)", the one error's
// text, or the first's text followed by " (and 1 other error)" or " (and N other errors)".
class multiError {
 public:
  explicit multiError(std::vector<base::Error> errs) : errs_(std::move(errs)) {}
  std::string Error() const;
  // An error with Error()'s text whose cause is the first non-empty error.
  base::Error AsError() const;

 private:
  std::vector<base::Error> errs_;
};

}  // namespace cloud::auth::grpctransport
