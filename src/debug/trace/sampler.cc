/*
 * Builds the bucketed sampler from the option text and publishes it through one atomic shared
 * pointer. SetUpSampler must run after the options have their values, since it reads them once.
 * Each reader gets a shared pointer of its own, which keeps that sampler alive even if another is
 * stored meanwhile.
 */
#include "debug/trace/sampler.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <atomic>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "base/log/log.h"
#include "debug/trace/options.h"

namespace debug::trace {
namespace {

namespace bs = bucketedsampler;

// Never deleted, so threads still running at process exit can go on loading it.
std::atomic<std::shared_ptr<bs::BucketedSampler>>& TheSampler() {
  static auto* sampler = new std::atomic<std::shared_ptr<bs::BucketedSampler>>();
  return *sampler;
}

// Keeps the text parser's complaints, as "line:column: message" lines.
class ParseErrors final : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (!text_.empty()) text_ += "; ";
    // The parser counts lines and columns from zero, so 2 and 4 are reported as 3:5.
    text_ += base::Sprintf("%d:%d: %s", line + 1, column + 1, message);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

base::Result<perftools::tracing::SkiroSamplingConfig> ParseConfig(const std::string& text) {
  perftools::tracing::SkiroSamplingConfig config;
  ParseErrors errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, &config)) return base::Fail(base::Error(errors.text()));
  return config;
}

}  // namespace

std::shared_ptr<bs::BucketedSampler> Sampler() { return TheSampler().load(); }

void SetUpSampler(std::shared_ptr<const base::Clock> clock) {
  if (!BucketedSamplingOption()) return;
  base::Result<perftools::tracing::SkiroSamplingConfig> config = ParseConfig(SamplingConfigOption());
  // Fatalf ends the process, so config is sure to hold a value below.
  if (!config) base::log::Fatalf("Error parsing skiro_sampling_config %v", config.error());
  TheSampler().store(std::make_shared<bs::BucketedSampler>(bs::NewSamplingParams(*config), std::move(clock)));
}

void SetSamplerForTest(std::shared_ptr<bs::BucketedSampler> sampler) { TheSampler().store(std::move(sampler)); }

}  // namespace debug::trace
