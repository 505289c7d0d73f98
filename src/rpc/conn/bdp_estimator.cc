/*
 * Turns ping round trips into a receive window. Starting a ping zeroes the byte count, received
 * bytes add to it, and the acknowledgement divides it by the round trip to get a bandwidth sample.
 * That sample raises the estimate, lowers it or leaves it alone, and the delay to the next ping is
 * then halved after growth or lengthened otherwise. Setting one of the two ping times to the year
 * 2100 marks which state the estimator is in.
 */
#include "rpc/conn/bdp_estimator.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/rand/rand.h"
#include "base/saturate.h"

namespace rpc {
namespace {

// 1 January 2100 00:00 UTC: "never" for the ping times.
constexpr base::TimePoint kNever{std::chrono::seconds(4'102'444'800)};

constexpr double kApplimitedFraction = 0.67;
constexpr base::Duration kApplimitedInterval = std::chrono::seconds(60);
constexpr base::Duration kShrinkAge = std::chrono::seconds(5);
constexpr std::size_t kShrinkSamples = 3;
constexpr double kMinShrinkFactor = 0.5;
constexpr std::uint32_t kMinPingDelayMs = 10;
constexpr std::uint32_t kMaxPingDelayMs = 10'000;

// Clamps before the cast, since converting a negative or too large double to an unsigned integer
// is undefined.
std::uint64_t Truncated(double x) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::SaturatingInt64(x))); }

}  // namespace

bdpEstimator::bdpEstimator(std::uint64_t ceiling, base::TimePoint now)
    : pingStartTime_(kNever),
      nextPingTime_(now),
      applimitedSampleTime_(now),
      maxBdpEstimate_(std::max(ceiling, kMinEstimate)) {}

void bdpEstimator::raiseCeiling(std::uint64_t ceiling) {
  std::uint64_t current = maxBdpEstimate_.load();
  // A failed exchange reloads `current`, so the loop also ends when another thread has raised the
  // ceiling far enough.
  while (current < ceiling && !maxBdpEstimate_.compare_exchange_weak(current, ceiling)) {
  }
}

std::uint64_t bdpEstimator::targetFlowControlWindow() const {
  if (const std::uint64_t window = testOnlyOverrideBdpEstimate_.load(); window != 0) return window;
  return std::min(2 * bdpEstimate(), kMaxWindow);
}

bool bdpEstimator::startPingIfDue(base::TimePoint now) {
  // While a ping is outstanding this time is in 2100, so the same test also prevents a second
  // ping.
  if (now <= nextPingTime_) return false;
  pingStartTime_ = now;
  nextPingTime_ = kNever;
  accumulator_ = 0;
  return true;
}

void bdpEstimator::withdrawPing(base::TimePoint now) {
  pingStartTime_ = kNever;
  nextPingTime_ = now + std::chrono::milliseconds(interPingDelayInMs_);
}

void bdpEstimator::TestOnlyInterceptBdpPingAck(std::function<void(bool)> intercepted) {
  testOnlyInterceptedBdpPingAck_ = std::move(intercepted);
}

void bdpEstimator::lowerEstimate(std::uint64_t b, double factor) {
  const std::uint64_t lowered = Truncated(static_cast<double>(b) * factor);
  if (lowered < kMinEstimate) {
    // At the floor the factor becomes the change really made: 67000 * 0.67 = 44890 is too low, so
    // the factor is 65536 / 67000, about 0.978.
    factor = static_cast<double>(kMinEstimate) / static_cast<double>(b);
    bdpEstimate_.store(kMinEstimate);
  } else {
    bdpEstimate_.store(lowered);
  }
  bwEstimate_ *= factor;
}

void bdpEstimator::paceNextPing(bool grew) {
  if (grew) {
    // From 100 the halvings give 50, 25, 12 and 6, where they stop.
    if (interPingDelayInMs_ > kMinPingDelayMs) interPingDelayInMs_ /= 2;
  } else if (interPingDelayInMs_ < kMaxPingDelayMs) {
    // Adds 100 to 199 ms, so the last step can end a little above 10 s, at most 10198 ms.
    interPingDelayInMs_ += 100 + static_cast<std::uint32_t>(base::rand::Int64n(100));
  }
}

void bdpEstimator::completeBdpEstimatePingAt(base::TimePoint now) {
  if (testOnlyInterceptedBdpPingAck_) {
    testOnlyInterceptedBdpPingAck_(true);
    return;
  }
  const double rtt = std::chrono::duration<double>(now - pingStartTime_).count();
  bool grew = false;
  if (rtt != 0) {
    const double accumulated = static_cast<double>(accumulator_);
    const double sample = accumulated / rtt;
    const std::uint64_t b = bdpEstimate();
    if (accumulated < kApplimitedFraction * static_cast<double>(b)) {
      if (now - applimitedSampleTime_ > kApplimitedInterval) {
        lowerEstimate(b, kApplimitedFraction);
        applimitedSampleTime_ = now;
      }
    } else if (accumulator_ > b && sample > bwEstimate_) {
      if (maxBdpEstimate() > b) {
        const std::uint64_t cap = std::min(2 * b, kMaxWindow);
        if (accumulator_ > cap) {
          // Moves the bandwidth by the share of the growth that the cap lets through. With b =
          // 100000, 400000 bytes and a sample of 4e6 against 1e6, a third of the difference is
          // added, giving 2e6.
          bwEstimate_ += (sample - bwEstimate_) * static_cast<double>(cap - b) / static_cast<double>(accumulator_ - b);
          bdpEstimate_.store(cap);
        } else {
          bwEstimate_ = sample;
          bdpEstimate_.store(accumulator_);
        }
        grew = true;
      }
      bwSamples_.clear();
      applimitedSampleTime_ = now;
    } else {
      applimitedSampleTime_ = now;
      if (b > kMinEstimate) {
        if (sample >= bwEstimate_) {
          bwSamples_.clear();
        } else {
          bwSamples_.push_back({accumulator_, sample, now});
          if (bwSamples_.size() >= kShrinkSamples && now - bwSamples_.front().sampleTime > kShrinkAge) {
            double highest = bwSamples_.front().bandwidth;
            for (const bandwidthSample& s : bwSamples_) highest = std::max(highest, s.bandwidth);
            // The best of the low samples sets the cut, so one slow round trip cannot: 1.6e6
            // against 2e6 gives 0.8, and 200000 becomes 160000.
            lowerEstimate(b, std::max(kMinShrinkFactor, highest / bwEstimate_));
            bwSamples_.clear();
          }
        }
      }
    }
  }
  paceNextPing(grew);
  pingStartTime_ = kNever;
  nextPingTime_ = now + std::chrono::milliseconds(interPingDelayInMs_);
}

}  // namespace rpc
