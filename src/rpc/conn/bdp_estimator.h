// The bandwidth-delay-product estimator of a framed connection: it times ping frames against the
// bytes received between a ping and its acknowledgement, keeps a bandwidth estimate and an
// estimate of the bytes the peer delivers in one round trip, and offers twice that estimate
// (at most 20 MiB) as the receive window of the connection's streams.
//
// It alternates between waiting (the next ping is due at nextPingTime) and a ping outstanding.
// The connection's reader task alone accounts received bytes, starts pings and completes them;
// the estimate and its ceiling are atomic, so streams may read the window and other tasks may
// raise the ceiling from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

namespace rpc {

// One sample below the bandwidth estimate.
struct bandwidthSample {
  std::uint64_t accumulated = 0;
  double bandwidth = 0;  // bytes per second
  base::TimePoint sampleTime;
};

class bdpEstimator {
 public:
  // The smallest estimate and ceiling, and the largest window.
  static constexpr std::uint64_t kMinEstimate = 65'536;
  static constexpr std::uint64_t kMaxWindow = 20 * 1024 * 1024;

  // A waiting estimator whose first ping is due at `now`, with an estimate of 64 KiB and the
  // ceiling `ceiling`, raised to 64 KiB.
  bdpEstimator(std::uint64_t ceiling, base::TimePoint now);

  // Any thread.
  // Raises the ceiling to `ceiling` when it is lower; never lowers it.
  void raiseCeiling(std::uint64_t ceiling);
  std::uint64_t maxBdpEstimate() const { return maxBdpEstimate_.load(std::memory_order_relaxed); }
  std::uint64_t bdpEstimate() const { return bdpEstimate_.load(std::memory_order_relaxed); }
  // The test override when one is set, else twice the estimate, at most 20 MiB.
  std::uint64_t targetFlowControlWindow() const;

  // The reader task.
  // Counts `bytes` received since the outstanding ping was sent.
  void accumulate(std::uint64_t bytes) { accumulator_ += bytes; }
  // When the next ping is due before `now`: marks a ping outstanding from `now` and returns true
  // (the caller sends it); otherwise false.
  bool startPingIfDue(base::TimePoint now);
  // The ping started at `now` was never sent: none is outstanding, and the next one is due after
  // the current delay between pings.
  void withdrawPing(base::TimePoint now);
  // Takes the acknowledgement of the outstanding ping, received at `now`: updates the estimates
  // from the round trip and the bytes received meanwhile, paces the next ping and waits for it.
  // A round trip of exactly 0 gives no sample (it would be infinite): only the pacing runs. An
  // acknowledgement without a ping outstanding measures a negative round trip, which never
  // grows the estimate.
  void completeBdpEstimatePingAt(base::TimePoint now);

  // Inspection, for tests (the reader task's fields).
  double bwEstimate() const { return bwEstimate_; }
  std::uint32_t interPingDelayInMs() const { return interPingDelayInMs_; }
  base::TimePoint nextPingTime() const { return nextPingTime_; }
  std::uint64_t TestOnlyGetAccumulatedBytes() const { return accumulator_; }
  // While set, an acknowledgement only calls `intercepted(true)` and changes nothing.
  void TestOnlyInterceptBdpPingAck(std::function<void(bool)> intercepted);
  // A window to report in place of the estimate's (0: none).
  void TestOnlySetBdpEstimate(std::uint64_t window) { testOnlyOverrideBdpEstimate_.store(window); }

 private:
  // The estimate after lowering it by `factor`, at least 64 KiB; `bwEstimate_` is lowered in
  // proportion to the estimate's change.
  void lowerEstimate(std::uint64_t b, double factor);
  void paceNextPing(bool grew);

  base::TimePoint pingStartTime_;  // the year 2100 while no ping is outstanding
  base::TimePoint nextPingTime_;   // the year 2100 while a ping is outstanding
  // The last acknowledgement that was not application-limited, or the last lowering for
  // application-limited ones.
  base::TimePoint applimitedSampleTime_;
  std::uint64_t accumulator_ = 0;
  std::vector<bandwidthSample> bwSamples_;
  double bwEstimate_ = 0;
  std::uint32_t interPingDelayInMs_ = 100;
  std::atomic<std::uint64_t> bdpEstimate_{kMinEstimate};
  std::atomic<std::uint64_t> maxBdpEstimate_;
  std::function<void(bool)> testOnlyInterceptedBdpPingAck_;
  std::atomic<std::uint64_t> testOnlyOverrideBdpEstimate_{0};
};

}  // namespace rpc
