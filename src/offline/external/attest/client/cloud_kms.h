// The activation flow's key-management client on the cloud key-management service's gRPC
// client: made with the service's defaults and the customer's default credentials, plus any
// options a caller adds (tests point it at a local service); its calls run with the attempt
// limits below.
#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/transport/option/option.h"
#include "offline/external/attest/client/kms.h"

namespace offline::external::attest::client {

// Each decrypt call's attempts: at most kKmsAttempts of them, each answered within its attempt
// time-out (kKmsAttemptTimeout in the tool) or failed as a deadline-exceeded status that the
// call's back-off retries. A stalled service so ends the call after about three minutes, well
// within the run's deadline.
inline constexpr int kKmsAttempts = 3;
inline constexpr std::chrono::seconds kKmsAttemptTimeout{60};

// The client; the dial's error unchanged. Its calls may come from any one thread at a time.
base::Result<std::unique_ptr<KmsClient>> NewCloudKmsClient(
    const base::ContextPtr& ctx, std::span<const cloud::transport::option::ClientOptionPtr> options = {},
    base::Duration attempt_timeout = kKmsAttemptTimeout);

}  // namespace offline::external::attest::client
