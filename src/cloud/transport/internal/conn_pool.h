// ConnPool: the gRPC connections an API client sends its calls over. A generated client takes
// Conn() for a stub of its own per call, or runs a unary call through Invoke; either way each
// call goes to the pool's next connection.
//
// Pools are made by DialPool (cloud/transport/grpc) or handed in ready by the application, and
// closed by their owner. Every operation may be called from any thread at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc
namespace google::protobuf {
class MessageLite;
}

namespace cloud::transport::internal {

class ConnPool {
 public:
  virtual ~ConnPool() = default;

  // The connection for the next call; null once the pool is closed.
  virtual std::shared_ptr<::grpc::Channel> Conn() = 0;
  // One unary call of `method` ("/package.Service/Method") on the next connection, under the
  // deadline, metadata and credentials of `ctx`.
  virtual ::grpc::Status Invoke(::grpc::ClientContext& ctx, const std::string& method,
                                const google::protobuf::MessageLite& request, google::protobuf::MessageLite* reply);
  // The number of connections.
  virtual int Num() const = 0;
  // Lets go of every connection: each closes once the calls and stubs that still hold it are
  // done. Returns the errors met, or none.
  virtual base::Error Close() = 0;
};

// The errors of closing several connections, as one error: "(0 errors)", the one error's text,
// or the first error's text followed by " (and 1 other error)" or " (and N other errors)".
// Empty errors in the list are skipped.
std::string MultiErrorText(const std::vector<base::Error>& errs);
// The empty error when `errs` holds no error, else an error of MultiErrorText whose cause is the
// first error.
base::Error MultiError(const std::vector<base::Error>& errs);

}  // namespace cloud::transport::internal
