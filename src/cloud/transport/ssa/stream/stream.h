// The stream over which one TLS handshake talks to the second-generation secure session agent,
// the opening of one, and the time-out that bounds each exchange with the agent.
//
// A stream serves one handshake at a time: its requests, answers and half-close follow each
// other (one Send and one Recv may overlap, nothing more). It ends when its context ends, when
// the agent ends it, or when it is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"

namespace grpc {
class ChannelCredentials;
}

namespace cloud::transport::ssa::stream {

inline constexpr char kTimeoutEnvVar[] = "SSA_TIMEOUT";

class SSAStream {
 public:
  virtual ~SSAStream() = default;
  virtual base::Error Send(const ::ssa::proto::v2::SessionReq& req) = 0;
  // The next answer; base::kErrEOF once the agent has ended the stream cleanly, the context's
  // error once the context has ended, otherwise the stream's gRPC status as an error.
  virtual base::Result<::ssa::proto::v2::SessionResp> Recv() = 0;
  // Tells the agent that no more requests follow.
  virtual base::Error CloseSend() = 0;
};

// A caller's replacement of the gRPC stream: (context, agent address) to a stream.
using StreamFactory =
    std::function<base::Result<std::unique_ptr<SSAStream>>(const base::ContextPtr&, const std::string&)>;

// With `factory`, whatever it returns for (ctx, address). Otherwise "SetUpSession" of
// "ssa.proto.v2.SSAService" opened under `ctx` on the cached connection to `address` secured by
// `creds` (null: plaintext); it fails when the context has ended or the agent cannot be reached.
base::Result<std::unique_ptr<SSAStream>> CreateStream(const base::ContextPtr& ctx, const std::string& address,
                                                      const std::shared_ptr<::grpc::ChannelCredentials>& creds,
                                                      const StreamFactory& factory);

// The time-out of one interaction with the agent: SSA_TIMEOUT read now as a duration (250ms,
// 1m30s); 6 s when it is unset or no duration. Zero and negative values are returned as given.
base::Duration GetSSATimeout();

}  // namespace cloud::transport::ssa::stream
