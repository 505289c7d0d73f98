#include "cloud/transport/hurm/invoke.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/features.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::transport::hurm {
namespace {

constexpr int kDeadlineExceededCode = 4;

// Texts of a server certificate that failed verification: the one of the platform the call
// library was first written for, the one gRPC over OpenSSL gives (OpenSSL's reason for every
// failed verification of the peer's chain: unknown authority, expiry, ...), and gRPC's own for a
// certificate that does not name the host dialled.
constexpr std::string_view kFinalCertificateTexts[] = {
    "x509: certificate signed by unknown authority",
    "certificate verify failed",
    "is not in peer certificate",
};

bool IsCertificateFailure(const base::Error& err) {
  const std::string& text = err.message();
  for (std::string_view final_text : kFinalCertificateTexts) {
    if (text.find(final_text) != std::string::npos) return true;
  }
  return false;
}

// One attempt, under its own time limit when the settings give one. An attempt that ran out of
// it (while the call's context lives on) fails as a deadline-exceeded status naming the peer.
base::Error AttemptUnderItsLimit(const base::ContextPtr& call_ctx, base::ContextPtr attempt_ctx, const APICall& call,
                                 const CallSettings& settings) {
  if (settings.attempt_timeout <= base::Duration::zero()) return call(attempt_ctx, settings);
  auto [limited, cancel] = base::WithTimeout(std::move(attempt_ctx), settings.attempt_timeout);
  base::Error err = call(limited, settings);
  const bool ran_out = err && base::Is(limited->Err(), base::kErrDeadlineExceeded) && !call_ctx->Err();
  cancel();
  if (!ran_out) return err;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.attempt_timeout).count();
  return base::grpcstatus::StatusError(kDeadlineExceededCode,
                                       base::Sprintf("%s gave no answer within %ds", settings.silent_peer, seconds));
}

base::Error Attempts(const base::ContextPtr& ctx, const APICall& call, const CallSettings& settings,
                     const SleepFunc& sleep) {
  const bool tracing = IsFeatureEnabled("TRACING");
  std::unique_ptr<Retryer> retryer;
  for (std::int64_t attempt = 0;; ++attempt) {
    base::ContextPtr attempt_ctx = tracing ? withRetryCount(ctx, attempt) : ctx;
    base::Error err = AttemptUnderItsLimit(ctx, attempt_ctx, call, settings);
    if (!err) return err;
    if (IsCertificateFailure(err)) return err;
    if (auto api = apierror::FromError(err)) err = apierror::AsError(std::move(api));
    if (!settings.Retry) return err;
    if (settings.max_attempts > 0 && attempt + 1 >= settings.max_attempts) return err;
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
