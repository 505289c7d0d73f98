#include "cloud/transport/internal/mtls_config.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "base/format.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::transport::internal {
namespace {

namespace strictjson = platform::strictjson;

// How long an answer, good or not, is kept.
constexpr base::Duration kConfigLifetime = std::chrono::hours(1);

struct SSAAddresses {
  std::string PlaintextAddress;  // "plaintext_address"
  std::string MTLSAddress;       // "mtls_address"
};

struct MTLSConfig {
  std::optional<SSAAddresses> SSA;  // "ssa"
  base::TimePoint Expiry;
};

// The process-wide configuration source: the last configuration and what asks for the next.
struct State {
  std::mutex mu;  // held while a query runs, so concurrent callers wait for its answer
  MTLSConfigFetch fetch;  // null: the metadata client's shared default client
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  std::optional<MTLSConfig> config;
};
State& Source() {
  static auto* state = new State;
  return *state;
}

bool Valid(const MTLSConfig& config, base::TimePoint now) { return config.SSA.has_value() && !(config.Expiry < now); }

// "No agent", kept for an hour like an answer.
MTLSConfig DefaultConfig(base::TimePoint now) { return MTLSConfig{.SSA = SSAAddresses{}, .Expiry = now + kConfigLifetime}; }

// Asks the metadata server; never fails: every problem is logged and gives the default.
MTLSConfig QueryMetadata(const MTLSConfigFetch& fetch, const std::shared_ptr<const base::Clock>& clock) {
  const base::ContextPtr ctx = base::Background(clock);
  auto answer = fetch ? fetch(ctx, kMTLSConfigPath) : auth::metadata::NewWithOptions()->GetWithContext(ctx, kMTLSConfigPath);
  if (!answer) {
    platform::stdlog::Printf("querying MTLS config from MDS endpoint failed: %v", answer.error());
    return DefaultConfig(clock->Now());
  }
  auto doc = strictjson::Document::Parse(*answer);
  if (!doc) {
    platform::stdlog::Printf("unmarshalling MTLS config from MDS endpoint failed: %v", doc.error());
    return DefaultConfig(clock->Now());
  }
  MTLSConfig config;
  SSAAddresses ssa;
  bool has_ssa = false;
  strictjson::Reader reader(doc->root());
  reader.CaseInsensitive().Object(
      "ssa",
      [&](strictjson::Reader& r) {
        r.CaseInsensitive().String("plaintext_address", ssa.PlaintextAddress).String("mtls_address", ssa.MTLSAddress);
      },
      &has_ssa);
  if (reader.Err()) {
    platform::stdlog::Printf("unmarshalling MTLS config from MDS endpoint failed: %v", reader.Err());
    return DefaultConfig(clock->Now());
  }
  if (!has_ssa) {
    platform::stdlog::Printf("returned MTLS config from MDS endpoint is invalid: %v", "{SSA:<nil>}");
    return DefaultConfig(clock->Now());
  }
  config.SSA = std::move(ssa);
  config.Expiry = clock->Now() + kConfigLifetime;
  return config;
}

}  // namespace

std::string GetSSAAddress() {
  State& state = Source();
  std::lock_guard<std::mutex> l(state.mu);
  if (!state.config || !Valid(*state.config, state.clock->Now())) state.config = QueryMetadata(state.fetch, state.clock);
  if (!Valid(*state.config, state.clock->Now())) return "";
  return state.config->SSA->PlaintextAddress;
}

ScopedMTLSConfigFetch::ScopedMTLSConfigFetch(MTLSConfigFetch fetch, std::shared_ptr<const base::Clock> clock) {
  State& state = Source();
  std::lock_guard<std::mutex> l(state.mu);
  previous_fetch_ = std::exchange(state.fetch, std::move(fetch));
  previous_clock_ = std::exchange(state.clock, clock ? std::move(clock) : base::RealClock());
  state.config.reset();
}

ScopedMTLSConfigFetch::~ScopedMTLSConfigFetch() {
  State& state = Source();
  std::lock_guard<std::mutex> l(state.mu);
  state.fetch = std::move(previous_fetch_);
  state.clock = std::move(previous_clock_);
  state.config.reset();
}

}  // namespace cloud::transport::internal
