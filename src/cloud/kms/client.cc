/*
 * Turns one decryption request into a series of gRPC attempts over a shared connection pool. New
 * joins the default client options with the caller's, dials the pool and passes it to the private
 * constructor, which builds the header text that the attempts send. AsymmetricDecrypt settles the
 * deadline, joins the retry options in the same order, and gives hurm::Invoke a lambda that makes
 * a single attempt and returns its outcome as an error. The response lives outside that lambda, so
 * the attempt that succeeds leaves its answer there for the return.
 */
#include "cloud/kms/client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <climits>
#include <utility>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/deployment/deployment.h"
#include "cloud/kms/proto/kms.grpc.pb.h"
#include "cloud/platform/env/env.h"
#include "cloud/platform/oauth2/grpccreds/grpccreds.h"
#include "cloud/platform/telemetry/grpc_client.h"
#include "cloud/transport/cloudlib/version.h"
#include "cloud/transport/grpc/pool.h"
#include "cloud/transport/hurm/header.h"
#include "cloud/transport/hurm/invoke.h"
#include "cloud/transport/option/internaloption/internaloption.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::kms {
namespace {

namespace hurm = transport::hurm;
namespace internaloption = transport::option::internaloption;
namespace option = transport::option;

// The service's label among the deployment's hosts, and its own scope's name.
constexpr std::string_view kScopeName = "cloudkms";
constexpr auto kDefaultDeadline = std::chrono::seconds(60);

std::string serviceHost() {
  const deployment::Values& v = deployment::Get();
  return deployment::FillUniverseDomain(deployment::ServiceHostTemplate(v.kms_host_label), v.default_universe_domain);
}

// Bridges the context into one gRPC call: its deadline (the context may run on a fake clock,
// gRPC waits in real time) and its cancellation.
void setDeadline(::grpc::ClientContext& call, const base::ContextPtr& ctx) {
  if (auto deadline = ctx->Deadline()) {
    // Only the remaining time is carried over: with the context's clock at 12:00:00 and its
    // deadline at 12:00:05, the call ends 5 s from the system clock's now.
    call.set_deadline(std::chrono::system_clock::now() + (*deadline - ctx->clock()->Now()));
  }
}

}  // namespace

std::vector<option::ClientOptionPtr> DefaultClientOptions() {
  // Read on each call rather than kept, so a client made while a test's ScopedValues lives is
  // dialled with the substituted values.
  const deployment::Values& v = deployment::Get();
  const std::string host = serviceHost();
  return {
      internaloption::WithDefaultEndpoint(deployment::FillUniverseDomain(v.kms_endpoint_template, v.default_universe_domain)),
      internaloption::WithDefaultEndpointTemplate(v.kms_endpoint_template),
      internaloption::WithDefaultMTLSEndpoint(v.kms_mtls_endpoint),
      internaloption::WithDefaultUniverseDomain(v.default_universe_domain),
      internaloption::WithDefaultAudience("https://" + host + "/"),
      internaloption::WithDefaultScopes({deployment::CloudPlatformScope(), deployment::Scope(kScopeName)}),
      internaloption::EnableJwtWithScope(),
      option::WithGRPCDialOption(
          [](transport::internal::DialConfig& config) { config.args.SetMaxReceiveMessageSize(INT_MAX); }),
  };
}

std::vector<hurm::CallOptionPtr> DefaultAsymmetricDecryptCallOptions() {
  // The retryer comes from a lambda rather than ready-made, so that a call can begin with a
  // back-off of its own. The bounds then run 100, 130, 169 ms and so on.
  return {hurm::WithRetry([] {
    return hurm::OnCodes({14, 4}, hurm::Backoff(std::chrono::milliseconds(100), std::chrono::seconds(60), 1.3));
  })};
}

base::Result<std::unique_ptr<KeyManagementClient>> KeyManagementClient::New(
    const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> options) {
  std::vector<option::ClientOptionPtr> all = DefaultClientOptions();
  all.insert(all.end(), options.begin(), options.end());
  auto pool = transport::grpc::DialPool(ctx, all);
  if (!pool) return base::Fail(pool.error());
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<KeyManagementClient>(new KeyManagementClient(std::move(*pool)));
}

KeyManagementClient::KeyManagementClient(std::shared_ptr<transport::internal::ConnPool> pool)
    : pool_(std::move(pool)) {
  setHeader({});
}

KeyManagementClient::~KeyManagementClient() = default;

// Rebuilds the whole text, so a second SetClientInfo replaces the pairs of the first instead of
// adding to them.
void KeyManagementClient::setHeader(std::span<const std::string> keyval) {
  std::vector<std::string> kv = {std::string(deployment::kAPIClientRuntimeKey), transport::cloudlib::RuntimeVersion()};
  kv.insert(kv.end(), keyval.begin(), keyval.end());
  kv.insert(kv.end(), {"hvapic", std::string(kClientVersion), "hurm", std::string(hurm::kVersion), "grpc",
                       ::grpc::Version()});
  api_client_header_ = hurm::XHlvnHeader(std::span<const std::string>(kv));
}

void KeyManagementClient::SetClientInfo(std::span<const std::string> keyval) { setHeader(keyval); }

std::shared_ptr<::grpc::Channel> KeyManagementClient::Connection() const { return pool_->Conn(); }

base::Error KeyManagementClient::Close() { return pool_->Close(); }

base::Result<pb::AsymmetricDecryptResponse> KeyManagementClient::AsymmetricDecrypt(
    const base::ContextPtr& ctx, const pb::AsymmetricDecryptRequest& request,
    std::span<const hurm::CallOptionPtr> options) {
  base::ContextPtr call_ctx = ctx;
  base::CancelFunc cancel_default;
  // The variable is looked up on each call that comes without a deadline. Unset or not a boolean,
  // it counts as false and the default deadline applies.
  if (!ctx->Deadline() && !platform::env::LookupBool("HALVANE_API_GO_EXPERIMENTAL_DISABLE_DEFAULT_DEADLINE").value_or(false)) {
    // The 60 seconds cover the whole call with its retries and pauses, not each attempt.
    std::tie(call_ctx, cancel_default) = base::WithTimeout(ctx, kDefaultDeadline);
  }
  std::vector<hurm::CallOptionPtr> opts = DefaultAsymmetricDecryptCallOptions();
  opts.insert(opts.end(), options.begin(), options.end());

  pb::AsymmetricDecryptResponse response;
  const hurm::APICall call = [&](const base::ContextPtr& attempt_ctx, hurm::CallSettings settings) -> base::Error {
    if (base::Error err = attempt_ctx->Err()) return err;
    // Starts each attempt from an empty message, so that nothing of an earlier attempt stays in
    // the answer.
    response.Clear();
    std::shared_ptr<::grpc::Channel> conn = pool_->Conn();
    // Code 1 is CANCELLED, which the default retryer does not list, so a closed client fails at
    // once instead of trying until its deadline.
    if (conn == nullptr) return base::grpcstatus::StatusError(1, "grpc: the client connection is closing");
    // Made anew for each attempt: the pool may hand out another channel, and gRPC does not allow a
    // ClientContext to serve two calls.
    auto stub = pb::KeyManagementService::NewStub(conn);
    ::grpc::ClientContext call;
    // The connection's telemetry interceptors read the attempt's telemetry values from it.
    platform::telemetry::CallContextBinding bound(call, attempt_ctx);
    setDeadline(call, attempt_ctx);
    call.AddMetadata("x-hlvn-api-client", api_client_header_);
    for (const hurm::GRPCCallOption& opt : settings.GRPC) {
      if (opt) opt(call);
    }
    // The call below blocks this thread, so a cancellation has to reach it from outside. The
    // callback refers to the local `call`, and is therefore unregistered as soon as the blocking
    // call returns.
    base::CancelFunc unregister = base::AfterCancel(attempt_ctx, [&call] { call.TryCancel(); });
    const ::grpc::Status status = stub->AsymmetricDecrypt(&call, request, &response);
    unregister();
    if (status.ok()) return {};
    // A call cut short by its context reports the context's end.
    if (base::Error err = attempt_ctx->Err()) return err;
    // A token that cannot be had is not a server that may come back: no retry.
    const ::grpc::Status told = platform::oauth2::grpccreds::CredentialsFailureAsUnauthenticated(status);
    // A service may echo the call's credentials in its message; none of them reaches the error.
    return base::grpcstatus::StatusError(told.error_code(), hurm::internallog::Redact(told.error_message()),
                                         told.error_details());
  };
  base::Error err = hurm::Invoke(call_ctx, call, std::span<const hurm::CallOptionPtr>(opts));
  // Runs on success and failure alike to release the default timeout. It is empty when the
  // caller's own context was used, which is not cancelled here.
  if (cancel_default) cancel_default();
  if (err) return base::Fail(err);
  return response;
}

}  // namespace cloud::kms
