/*
 * Gives connection pools their shared unary call, built on the Conn() that each pool supplies, and
 * folds the errors of closing several connections into one.
 */
#include "cloud/transport/internal/conn_pool.h"

#include <google/protobuf/message_lite.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/status.h>

#include "base/format.h"

namespace cloud::transport::internal {

::grpc::Status ConnPool::Invoke(::grpc::ClientContext& ctx, const std::string& method,
                                const google::protobuf::MessageLite& request, google::protobuf::MessageLite* reply) {
  // Holding the pointer keeps the channel alive until the call returns, even if the pool is closed
  // meanwhile.
  std::shared_ptr<::grpc::Channel> conn = Conn();
  if (conn == nullptr) return ::grpc::Status(::grpc::StatusCode::CANCELLED, "grpc: the client connection is closing");
  // The RpcMethod keeps only the character pointer, so `method` must outlive it; the blocking call
  // below ensures that.
  const ::grpc::internal::RpcMethod rpc(method.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC);
  return ::grpc::internal::BlockingUnaryCall<google::protobuf::MessageLite, google::protobuf::MessageLite>(
      conn.get(), rpc, &ctx, request, reply);
}

std::string MultiErrorText(const std::vector<base::Error>& errs) {
  std::size_t n = 0;
  const base::Error* first = nullptr;
  for (const base::Error& err : errs) {
    if (!err) continue;
    if (first == nullptr) first = &err;
    ++n;
  }
  switch (n) {
    case 0:
      return "(0 errors)";
    case 1:
      return first->message();
    case 2:
      return first->message() + " (and 1 other error)";
    default:
      // `n` includes the first error, so three errors read "(and 2 other errors)".
      return base::Sprintf("%s (and %d other errors)", first->message(), n - 1);
  }
}

base::Error MultiError(const std::vector<base::Error>& errs) {
  for (const base::Error& err : errs) {
    // The text covers the whole list, but only this first error can be found as the cause.
    if (err) return base::Error::Wrap(MultiErrorText(errs), err);
  }
  return {};
}

}  // namespace cloud::transport::internal
