#include "cloud/transport/hurm/invoke.h"

#include <memory>
#include <string>
#include <string_view>

#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/features.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::transport::hurm {
namespace {

// Texts of a server certificate chain that failed verification: the one of the platform the
// call library was first written for, and the one gRPC over OpenSSL gives (OpenSSL's reason for
// every failed verification of the peer's chain, whatever the cause).
constexpr std::string_view kFinalCertificateTexts[] = {
    "x509: certificate signed by unknown authority",
    "certificate verify failed",
};

bool IsCertificateFailure(const base::Error& err) {
  const std::string& text = err.message();
  for (std::string_view final_text : kFinalCertificateTexts) {
    if (text.find(final_text) != std::string::npos) return true;
  }
  return false;
}

base::Error Attempts(const base::ContextPtr& ctx, const APICall& call, const CallSettings& settings,
                     const SleepFunc& sleep) {
  const bool tracing = IsFeatureEnabled("TRACING");
  std::unique_ptr<Retryer> retryer;
  for (std::int64_t attempt = 0;; ++attempt) {
    const base::ContextPtr attempt_ctx = tracing ? withRetryCount(ctx, attempt) : ctx;
    base::Error err = call(attempt_ctx, settings);
    if (!err) return err;
    if (IsCertificateFailure(err)) return err;
    if (auto api = apierror::FromError(err)) err = apierror::AsError(std::move(api));
    if (!settings.Retry) return err;
    if (!retryer) {
      retryer = settings.Retry();
      if (!retryer) return err;
    }
    auto [pause, again] = retryer->Retry(err);
    if (!again) return err;
    // The pause waits on the call's context, without the attempt's telemetry value; when the
    // context ends there, its error takes the place of the call's last error.
    if (base::Error wait_err = sleep(ctx, pause)) return wait_err;
  }
}

}  // namespace

base::Error Invoke(const base::ContextPtr& ctx, const APICall& call, std::span<const CallOptionPtr> opts) {
  CallSettings settings;
  for (const CallOptionPtr& opt : opts) opt->Resolve(settings);
  return invoke(ctx, call, settings, Sleep);
}

base::Error Invoke(const base::ContextPtr& ctx, const APICall& call, std::initializer_list<CallOptionPtr> opts) {
  return Invoke(ctx, call, std::span<const CallOptionPtr>(opts.begin(), opts.size()));
}

base::Error Sleep(const base::ContextPtr& ctx, base::Duration d) { return base::SleepFor(ctx, d); }

base::Error invoke(const base::ContextPtr& ctx, const APICall& call, const CallSettings& settings,
                   const SleepFunc& sleep) {
  base::ContextPtr call_ctx = ctx;
  base::CancelFunc cancel;
  if (!ctx->Deadline() && settings.timeout != base::Duration::zero()) {
    std::tie(call_ctx, cancel) = base::WithTimeout(ctx, settings.timeout);
  }
  base::Error err;
  if (IsFeatureEnabled("METRICS")) {
    const base::TimePoint start = call_ctx->clock()->Now();
    call_ctx = InjectTransportTelemetry(call_ctx, std::make_shared<TransportTelemetryData>());
    err = Attempts(call_ctx, call, settings, sleep);
    recordMetric(call_ctx, call_ctx->clock()->Now() - start, err, settings);
  } else {
    err = Attempts(call_ctx, call, settings, sleep);
  }
  if (cancel) cancel();
  return err;
}

base::ContextPtr withRetryCount(base::ContextPtr ctx, std::int64_t count) {
  const std::string text = std::to_string(count);
  return callctx::WithTelemetryContext(std::move(ctx), {"resend_count", text});
}

}  // namespace cloud::transport::hurm
