// Test-only telemetry providers that keep what instrumented code records, so a test can check
// spans and measurements. ScopedRecorder installs both for its lifetime.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/platform/telemetry/telemetry.h"

namespace cloud::platform::telemetry::testing {

struct SpanRecord {
  std::string scope;  // the tracer's instrumentation scope
  std::string name;
  std::vector<Attribute> attributes;  // start attributes, then later ones, in order
  StatusCode status = StatusCode::kUnset;
  std::string status_description;
  std::vector<std::string> errors;  // texts of the recorded errors
  bool ended = false;
  int parent = -1;  // index of the parent span among the records, -1 for none

  // The last value set for `key`, if any.
  std::optional<AttributeValue> Find(std::string_view key) const;
};

struct Measurement {
  std::string histogram;
  double value = 0;
  std::vector<Attribute> attributes;
};

// REQUIRES: made with std::make_shared (its tracers and spans share its ownership).
class Recorder final : public TracerProvider, public MeterProvider, public std::enable_shared_from_this<Recorder> {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string_view scope_name) override;
  std::shared_ptr<Meter> GetMeter(std::string_view scope_name) override;

  // Copies of what was recorded so far, in start order.
  std::vector<SpanRecord> Spans() const;
  std::vector<Measurement> Measurements() const;

 private:
  friend class RecordingSpan;
  friend class RecordingTracer;
  friend class RecordingHistogram;
  mutable std::mutex mu_;  // guards spans_ and measurements_
  std::vector<SpanRecord> spans_;
  std::vector<Measurement> measurements_;
};

// Installs a Recorder as both process-wide providers; restores the no-op ones when destroyed.
class ScopedRecorder {
 public:
  ScopedRecorder();
  ~ScopedRecorder();
  Recorder& operator*() { return *recorder_; }
  Recorder* operator->() { return recorder_.get(); }

 private:
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace cloud::platform::telemetry::testing
