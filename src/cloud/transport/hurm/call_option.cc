#include "cloud/transport/hurm/call_option.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

#include "base/grpcstatus/grpcstatus.h"
#include "crypto/random.h"

namespace cloud::transport::hurm {
namespace {

using std::chrono::seconds;

// The process-wide pseudo-random generator of the pauses, seeded from the crypto random source
// (from the platform's random device should that ever fail: the pauses need no secrecy).
struct Generator {
  std::mutex mu;
  std::mt19937_64 engine;  // guarded by mu
  PauseDraw replacement;   // guarded by mu; the test seam

  Generator() {
    std::array<std::uint32_t, 8> words{};
    if (base::Result<base::Bytes> bytes = crypto::RandomBytes(sizeof words); bytes) {
      std::copy(bytes->begin(), bytes->end(), reinterpret_cast<std::uint8_t*>(words.data()));
    } else {
      std::random_device device;
      for (auto& w : words) w = device();
    }
    std::seed_seq seq(words.begin(), words.end());
    engine.seed(seq);
  }
};

Generator& Gen() {
  static auto* g = new Generator();
  return *g;
}

// A whole number in [0, n). REQUIRES: n >= 1.
std::int64_t Draw(std::int64_t n) {
  Generator& g = Gen();
  std::lock_guard lock(g.mu);
  if (g.replacement) return g.replacement(n);
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(g.engine);
}

class BoRetryer final : public Retryer {
 public:
  BoRetryer(std::vector<int> codes, const Backoff& backoff) : backoff_(backoff), codes_(std::move(codes)) {}

  std::pair<base::Duration, bool> Retry(const base::Error& err) override {
    const base::grpcstatus::GrpcStatus* status = base::grpcstatus::FindStatus(err);
    if (status == nullptr || std::find(codes_.begin(), codes_.end(), status->code) == codes_.end()) {
      return {base::Duration::zero(), false};
    }
    return {backoff_.Pause(), true};
  }

 private:
  Backoff backoff_;
  std::vector<int> codes_;
};

class RetryerOption final : public CallOption {
 public:
  explicit RetryerOption(RetryerFactory factory) : factory_(std::move(factory)) {}
  void Resolve(CallSettings& settings) const override { settings.Retry = factory_; }

 private:
  RetryerFactory factory_;
};

// An option that sets fields of the settings.
class SettingsOption final : public CallOption {
 public:
  explicit SettingsOption(std::function<void(CallSettings&)> set) : set_(std::move(set)) {}
  void Resolve(CallSettings& settings) const override { set_(settings); }

 private:
  std::function<void(CallSettings&)> set_;
};

}  // namespace

base::Duration Backoff::Pause() {
  // A negative Initial or Max is read as not given, so the ceiling is always at least 1 ns.
  if (Initial <= base::Duration::zero()) Initial = seconds(1);
  if (cur_ == base::Duration::zero()) cur_ = Initial;
  if (Max <= base::Duration::zero()) Max = seconds(30);
  if (!(Multiplier >= 1)) Multiplier = 2;  // NaN too

  const base::Duration pause = base::Duration(1) + base::Duration(Draw(cur_.count()));
  // Compared in floating point first, so a huge product never overflows the conversion.
  const double next = static_cast<double>(cur_.count()) * Multiplier;
  cur_ = next >= static_cast<double>(Max.count()) ? Max : base::Duration(static_cast<std::int64_t>(next));
  return pause;
}

std::unique_ptr<Retryer> OnCodes(std::vector<int> codes, const Backoff& backoff) {
  return std::make_unique<BoRetryer>(std::move(codes), backoff);
}

CallOptionPtr WithRetry(RetryerFactory factory) { return std::make_shared<RetryerOption>(std::move(factory)); }

CallOptionPtr WithAttemptTimeout(base::Duration limit, std::string peer) {
  return std::make_shared<SettingsOption>([limit, peer = std::move(peer)](CallSettings& s) {
    s.attempt_timeout = limit;
    s.silent_peer = peer;
  });
}

CallOptionPtr WithMaxAttempts(int n) {
  return std::make_shared<SettingsOption>([n](CallSettings& s) { s.max_attempts = n; });
}

ScopedPauseDraw::ScopedPauseDraw(PauseDraw draw) {
  Generator& g = Gen();
  std::lock_guard lock(g.mu);
  previous_ = std::exchange(g.replacement, std::move(draw));
}

ScopedPauseDraw::~ScopedPauseDraw() {
  Generator& g = Gen();
  std::lock_guard lock(g.mu);
  g.replacement = std::move(previous_);
}

}  // namespace cloud::transport::hurm
