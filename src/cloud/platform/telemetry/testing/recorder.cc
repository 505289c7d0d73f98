#include "cloud/platform/telemetry/testing/recorder.h"

namespace cloud::platform::telemetry::testing {

std::optional<AttributeValue> SpanRecord::Find(std::string_view key) const {
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

class RecordingSpan final : public Span {
 public:
  RecordingSpan(std::shared_ptr<Recorder> r, std::size_t index) : r_(std::move(r)), index_(index) {}
  bool IsRecording() const override {
    std::lock_guard<std::mutex> lock(r_->mu_);
    return !r_->spans_[index_].ended;
  }
  void SetName(std::string_view name) override {
    Update([&](SpanRecord& s) { s.name = name; });
  }
  void SetAttributes(std::span<const Attribute> attrs) override {
    Update([&](SpanRecord& s) { s.attributes.insert(s.attributes.end(), attrs.begin(), attrs.end()); });
  }
  void SetStatus(StatusCode code, std::string_view description) override {
    Update([&](SpanRecord& s) {
      s.status = code;
      s.status_description = code == StatusCode::kError ? std::string(description) : "";
    });
  }
  void RecordError(const base::Error& err) override {
    Update([&](SpanRecord& s) { s.errors.push_back(err.message()); });
  }
  void End() override {
    Update([&](SpanRecord& s) { s.ended = true; });
  }
  std::size_t index() const { return index_; }
  const Recorder* recorder() const { return r_.get(); }

 private:
  // Changes the record unless the span has ended (an ended span keeps what it had).
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(r_->mu_);
    if (!r_->spans_[index_].ended) f(r_->spans_[index_]);
  }
  std::shared_ptr<Recorder> r_;
  std::size_t index_;
};

class RecordingTracer final : public Tracer {
 public:
  RecordingTracer(std::shared_ptr<Recorder> r, std::string scope) : r_(std::move(r)), scope_(std::move(scope)) {}
  SpanPtr Start(const base::ContextPtr& parent, std::string_view name, std::span<const Attribute> attrs) override {
    int parent_index = -1;
    if (auto p = std::dynamic_pointer_cast<RecordingSpan>(SpanFromContext(parent)); p && p->recorder() == r_.get()) {
      parent_index = static_cast<int>(p->index());
    }
    std::lock_guard<std::mutex> lock(r_->mu_);
    SpanRecord rec;
    rec.scope = scope_;
    rec.name = name;
    rec.attributes.assign(attrs.begin(), attrs.end());
    rec.parent = parent_index;
    r_->spans_.push_back(std::move(rec));
    return std::make_shared<RecordingSpan>(r_, r_->spans_.size() - 1);
  }

 private:
  std::shared_ptr<Recorder> r_;
  std::string scope_;
};

class RecordingHistogram final : public Float64Histogram {
 public:
  RecordingHistogram(std::shared_ptr<Recorder> r, std::string name) : r_(std::move(r)), name_(std::move(name)) {}
  void Record(const base::ContextPtr&, double value, std::span<const Attribute> attrs) override {
    std::lock_guard<std::mutex> lock(r_->mu_);
    r_->measurements_.push_back({name_, value, {attrs.begin(), attrs.end()}});
  }

 private:
  std::shared_ptr<Recorder> r_;
  std::string name_;
};

namespace {
class RecordingMeter final : public Meter {
 public:
  explicit RecordingMeter(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  std::shared_ptr<telemetry::Float64Histogram> CreateFloat64Histogram(std::string_view name, std::string_view,
                                                                std::string_view) override {
    return std::make_shared<RecordingHistogram>(r_, std::string(name));
  }

 private:
  std::shared_ptr<Recorder> r_;
};
}  // namespace

std::shared_ptr<Tracer> Recorder::GetTracer(std::string_view scope_name) {
  return std::make_shared<RecordingTracer>(shared_from_this(), std::string(scope_name));
}

std::shared_ptr<Meter> Recorder::GetMeter(std::string_view) {
  return std::make_shared<RecordingMeter>(shared_from_this());
}

std::vector<SpanRecord> Recorder::Spans() const {
  std::lock_guard<std::mutex> lock(mu_);
  return spans_;
}

std::vector<Measurement> Recorder::Measurements() const {
  std::lock_guard<std::mutex> lock(mu_);
  return measurements_;
}

ScopedRecorder::ScopedRecorder() : recorder_(std::make_shared<Recorder>()) {
  SetTracerProvider(recorder_);
  SetMeterProvider(recorder_);
}

ScopedRecorder::~ScopedRecorder() {
  SetTracerProvider(nullptr);
  SetMeterProvider(nullptr);
}

}  // namespace cloud::platform::telemetry::testing
