// grpc: pools of authenticated gRPC connections to a cloud API, made from a client's options.
//
// DialPool applies the options, checks them, and dials: with TLS (a client certificate when the
// settings choose one, or the secure session agent), per-call credentials (an access token with
// the quota project and request reason, or an API key), optionally the direct path, the caller's
// own dial options, and the user agent last. Dials return at once; each connection is set up in
// the background by the first call that needs it.
//
// Pools may be used from any thread; their connection lists never change after creation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/transport/internal/conn_pool.h"
#include "cloud/transport/internal/grpc_dial.h"
#include "cloud/transport/option/option.h"

namespace cloud::transport::grpc {

using ConnPool = internal::ConnPool;
using ConnPoolPtr = std::shared_ptr<ConnPool>;

// A pool for `options`: the application's ready pool, a pool of its ready connection, one
// connection, or GRPCConnPoolSize connections served in turn. Errors of the settings check, the
// endpoint choice, the credentials and the dial come back unchanged; when one dial of several
// fails, the connections already made are closed first.
base::Result<ConnPoolPtr> DialPool(const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> options);

// One connection for `settings`; `insecure` leaves out transport security and credentials.
// "unsupported HTTP client specified" when the settings carry an HTTP client.
base::Result<std::shared_ptr<::grpc::Channel>> dial(const base::ContextPtr& ctx, bool insecure,
                                                    const internal::DialSettings& settings);

// One connection, held until Close.
class SingleConnPool final : public ConnPool {
 public:
  explicit SingleConnPool(std::shared_ptr<::grpc::Channel> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<::grpc::Channel> Conn() override;
  int Num() const override { return 1; }
  base::Error Close() override;

 private:
  std::mutex mu_;
  std::shared_ptr<::grpc::Channel> conn_;  // guarded by mu_; null after Close
};

// Connections served in turn: each Conn (and so each Invoke) moves the counter on by one and
// takes the connection at its new value modulo Num(), so the first call goes to the second.
class RoundRobinConnPool final : public ConnPool {
 public:
  explicit RoundRobinConnPool(std::vector<std::shared_ptr<::grpc::Channel>> conns);
  std::shared_ptr<::grpc::Channel> Conn() override;
  int Num() const override { return static_cast<int>(num_); }
  base::Error Close() override;

 private:
  const std::size_t num_;
  std::atomic<std::uint32_t> idx_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<::grpc::Channel>> conns_;  // guarded by mu_; empty after Close
};

using internal::MultiError;
using internal::MultiErrorText;

// The seam through which every connection is made: the channel for the dial's target,
// credentials and arguments. By default the gRPC library's custom-channel creation.
using DialContextFunc = std::function<base::Result<std::shared_ptr<::grpc::Channel>>(const base::ContextPtr& ctx,
                                                                                     const internal::DialConfig& config)>;
// Replaces the dial seam while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order while no dial runs.
class ScopedDialContext {
 public:
  explicit ScopedDialContext(DialContextFunc dial);
  ~ScopedDialContext();
  ScopedDialContext(const ScopedDialContext&) = delete;
  ScopedDialContext& operator=(const ScopedDialContext&) = delete;

 private:
  DialContextFunc previous_;
};

}  // namespace cloud::transport::grpc
