#include "offline/external/attest/proto/client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/channel_arguments.h>

#include <array>
#include <map>

#include "base/grpcstatus/grpcstatus.h"
#include "offline/external/attest/proto/channel_arguments.h"
#include "offline/external/attest/proto/parse.h"
#include "offline/external/attest/proto/service.h"

namespace offline::external::attest::proto {

using base::grpcstatus::StatusError;
namespace {

// The response of a call as the receiving side of BlockingUnaryCall sees it: parsed by
// ParseMessage instead of gRPC's own protobuf deserializer.
struct ResponseSink {
  google::protobuf::Message* message;
};

// The SignatureData answer parsed with its artefacts hashed as they pass.
struct DigestSink {
  SignatureDigests* out;
};

grpc::Status ParseDigests(grpc::ByteBuffer* buffer, SignatureDigests& out) {
  std::map<int, base::Bytes> digests;
  grpc::Status status = ParseMessageDigesting(buffer, &out.message, kArtefactFields, &digests);
  if (!status.ok()) return status;
  out.bom_measurements = std::move(digests[pb::SignatureDataResponse::kBomMeasurementsFieldNumber]);
  out.fv_bin = std::move(digests[pb::SignatureDataResponse::kFvBinFieldNumber]);
  out.cmek = std::move(digests[pb::SignatureDataResponse::kCmekFieldNumber]);
  out.reboot_service = std::move(digests[pb::SignatureDataResponse::kRebootServiceFieldNumber]);
  out.fv_containers = std::move(digests[pb::SignatureDataResponse::kFvContainersFieldNumber]);
  return status;
}

}  // namespace
}  // namespace offline::external::attest::proto

template <>
class grpc::SerializationTraits<offline::external::attest::proto::ResponseSink> {
 public:
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, offline::external::attest::proto::ResponseSink* sink) {
    return offline::external::attest::proto::ParseMessage(buffer, sink->message);
  }
};

template <>
class grpc::SerializationTraits<offline::external::attest::proto::DigestSink> {
 public:
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, offline::external::attest::proto::DigestSink* sink) {
    return offline::external::attest::proto::ParseDigests(buffer, *sink->out);
  }
};

namespace offline::external::attest::proto {

grpc::ChannelArguments ApplianceChannelArguments() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveTimeMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  // Between calls the channel stays silent: a server refuses pings while no call is open.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // The channel's own cap on pings between two of its data frames is lifted, so that its other
  // pings (flow-control probes during a large answer) cannot use it up and hold back the
  // keepalive ping of a call.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  return args;
}

namespace {

// How early gRPC may end a call at its deadline (its timers tick in milliseconds).
constexpr std::chrono::milliseconds kDeadlineTimerSlack{2};

// One method bound to the channel. The runtime keeps a pointer to the path, so the path lives
// beside the method record and neither moves.
struct BoundMethod {
  BoundMethod(std::string p, const std::shared_ptr<grpc::ChannelInterface>& channel)
      : path(std::move(p)), method(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, channel) {}
  const std::string path;
  const grpc::internal::RpcMethod method;
};

// The context's end as a gRPC status, or the empty error while it may go on.
base::Error ContextStatus(const base::ContextPtr& ctx) {
  base::Error err = ctx->Err();
  if (!err) return {};
  const int code = base::Is(err, base::kErrDeadlineExceeded) ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                             : grpc::StatusCode::CANCELLED;
  return StatusError(code, err.message());
}

class Client final : public RemoteAttestationClient {
 public:
  Client(std::shared_ptr<grpc::ChannelInterface> channel, const std::string& service_name)
      : channel_(std::move(channel)) {
    for (std::size_t m = 0; m < kMethodCount; ++m) {
      methods_[m] = std::make_unique<BoundMethod>(MethodPath(service_name, Method(m)), channel_);
    }
  }

  base::Result<pb::FetchPasscodesResponse> FetchPasscodes(
      const base::ContextPtr& ctx, const pb::FetchPasscodesRequest& req) override {
    return Invoke<pb::FetchPasscodesResponse>(ctx, kFetchPasscodes, req);
  }
  base::Result<pb::AttestationDataResponse> AttestationData(
      const base::ContextPtr& ctx, const pb::AttestationDataRequest& req) override {
    return Invoke<pb::AttestationDataResponse>(ctx, kAttestationData, req);
  }
  base::Result<pb::DecryptChallengeResponse> DecryptChallenge(
      const base::ContextPtr& ctx, const pb::DecryptChallengeRequest& req) override {
    return Invoke<pb::DecryptChallengeResponse>(ctx, kDecryptChallenge, req);
  }
  base::Result<pb::StateInformationResponse> StateInformation(
      const base::ContextPtr& ctx, const pb::StateInformationRequest& req) override {
    return Invoke<pb::StateInformationResponse>(ctx, kStateInformation, req);
  }
  base::Result<pb::SignatureDataResponse> SignatureData(
      const base::ContextPtr& ctx, const pb::SignatureDataRequest& req) override {
    return Invoke<pb::SignatureDataResponse>(ctx, kSignatureData, req);
  }
  base::Result<SignatureDigests> SignatureDataDigests(const base::ContextPtr& ctx,
                                                      const pb::SignatureDataRequest& req) override {
    SignatureDigests out;
    DigestSink sink{&out};
    if (base::Error err = Call(ctx, kSignatureData, req, sink)) return base::Fail(err);
    return out;
  }
  base::Result<pb::VerifyApplianceResponse> VerifyAppliance(
      const base::ContextPtr& ctx, const pb::VerifyApplianceRequest& req) override {
    return Invoke<pb::VerifyApplianceResponse>(ctx, kVerifyAppliance, req);
  }
  base::Result<pb::SaveReportResponse> SaveReport(const base::ContextPtr& ctx,
                                                  const pb::SaveReportRequest& req) override {
    return Invoke<pb::SaveReportResponse>(ctx, kSaveReport, req);
  }
  base::Result<pb::GetActivationKeyPathsResponse> GetActivationKeyPaths(
      const base::ContextPtr& ctx, const pb::GetActivationKeyPathsRequest& req) override {
    return Invoke<pb::GetActivationKeyPathsResponse>(ctx, kGetActivationKeyPaths, req);
  }
  base::Result<pb::SaveActivationKeysResponse> SaveActivationKeys(
      const base::ContextPtr& ctx, const pb::SaveActivationKeysRequest& req) override {
    return Invoke<pb::SaveActivationKeysResponse>(ctx, kSaveActivationKeys, req);
  }
  base::Result<pb::FetchSessionIDResponse> FetchSessionID(
      const base::ContextPtr& ctx, const pb::FetchSessionIDRequest& req) override {
    return Invoke<pb::FetchSessionIDResponse>(ctx, kFetchSessionID, req);
  }
  base::Result<pb::GetServerLogsResponse> GetServerLogs(
      const base::ContextPtr& ctx, const pb::GetServerLogsRequest& req) override {
    return Invoke<pb::GetServerLogsResponse>(ctx, kGetServerLogs, req);
  }

 private:
  template <class Resp, class Req>
  base::Result<Resp> Invoke(const base::ContextPtr& ctx, Method m, const Req& req) {
    Resp resp;
    ResponseSink sink{&resp};
    if (base::Error err = Call(ctx, m, req, sink)) return base::Fail(err);
    return resp;
  }

  // One unary call whose answer `sink` receives; the call's error, or none.
  template <class Req, class Sink>
  base::Error Call(const base::ContextPtr& ctx, Method m, const Req& req, Sink& sink) {
    if (base::Error err = ContextStatus(ctx)) return err;
    grpc::ClientContext call;
    call.set_wait_for_ready(false);  // fail fast
    if (auto deadline = ctx->Deadline()) {
      // The context may run on a fake clock; gRPC waits in real time.
      call.set_deadline(std::chrono::system_clock::now() + (*deadline - ctx->clock()->Now()));
    }
    // Cancelling the context cancels the call; no thread waits beside it.
    base::CancelFunc unregister = base::AfterCancel(ctx, [&call] { call.TryCancel(); });
    const grpc::Status status =
        grpc::internal::BlockingUnaryCall<Req, Sink, google::protobuf::MessageLite, Sink>(
            channel_.get(), methods_[m]->method, &call, req, &sink);
    unregister();
    if (!status.ok()) {
      // A call cut short by its context reports the context's end, as the caller expects; so
      // does one that gRPC ended at the context's deadline a moment before the context's clock.
      // gRPC's timers work in whole milliseconds and can fire up to one early, so the deadline
      // counts as reached within that slack.
      if (base::Error err = ContextStatus(ctx)) return err;
      if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && ctx->Deadline() &&
          std::chrono::system_clock::now() + kDeadlineTimerSlack >= call.deadline()) {
        return StatusError(status.error_code(), std::string(base::kErrDeadlineExceeded.text));
      }
      return StatusError(status.error_code(), status.error_message(), status.error_details());
    }
    return {};
  }

  const std::shared_ptr<grpc::ChannelInterface> channel_;
  std::array<std::unique_ptr<const BoundMethod>, kMethodCount> methods_;
};

}  // namespace

std::unique_ptr<RemoteAttestationClient> NewRemoteAttestationClient(
    std::shared_ptr<grpc::ChannelInterface> channel, std::string service_name) {
  return std::make_unique<Client>(std::move(channel), service_name);
}

}  // namespace offline::external::attest::proto
