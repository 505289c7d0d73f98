// Feeds the tracing client's outside texts arbitrary input. The first byte picks the parser, the
// rest is the text:
//   0: the trace header "X-Halvane-SkiroTraceInfo" of an HTTP request from an internal peer.
//      A header is refused (the span starts as a local root) or continues the caller's trace;
//      either way the span's sampling probability is within [0, 1].
//   1: the text form of skiro_sampling_config. A text is refused or gives rates, and a bucketed
//      sampler over them answers for the names it configures and for others.
//   2: the text of skiro_skeletal_trace_period. A text is refused, keeping the value, or gives a
//      period of 0 or a multiple of 1000 up to 500000.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/text_format.h>

#include "base/clock.h"
#include "debug/trace/bucketedsampler/bucketed_sampler.h"
#include "debug/trace/bucketedsampler/sampling_params.h"
#include "debug/trace/restricted_period.h"
#include "debug/trace/span.h"
#include "debug/web/request.h"

namespace {

void CheckHeader(std::string_view header) {
  for (const char* peer : {"127.0.0.1:4000", "[::1]:4000"}) {
    cloud::platform::http::Header fields;
    fields.Set(std::string(debug::trace::kTraceHeader), std::string(header));
    auto request = debug::web::NewRequest("GET", "/page", std::move(fields), "", peer);
    if (!request) std::abort();
    debug::trace::Span span;
    span.StartHTTP(*request, "fuzz.Header");
    if (!(span.SamplingProbability >= 0 && span.SamplingProbability <= 1)) std::abort();
    (void)span.String();
    span.Finish();
  }
}

void CheckSamplingConfig(std::string_view text) {
  namespace bs = debug::trace::bucketedsampler;
  perftools::tracing::SkiroSamplingConfig config;
  google::protobuf::TextFormat::Parser parser;
  google::protobuf::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  if (!parser.Parse(&input, &config)) return;
  bs::SamplingParams params = bs::NewSamplingParams(config);
  auto clock = std::make_shared<base::FakeClock>();
  bs::BucketedSampler sampler(params, clock);
  for (const auto& [name, rate] : params.samplingRates) {
    (void)rate;
    for (int i = 0; i < 3; ++i) {
      sampler.RecordEvent(name, i == 2);
      sampler.RecordEvent("Recv." + name, false);
      clock->Advance(std::chrono::milliseconds(700));
    }
  }
  sampler.RecordEvent("fuzz.Unconfigured", false);
  sampler.RecordEvent("fuzz.Unconfigured", false);
}

void CheckSkeletalPeriod(std::string_view text) {
  debug::trace::restrictedTracePeriod period(7000);
  if (period.Set(text)) {
    if (period.period() != 7000) std::abort();
    return;
  }
  const std::int64_t p = period.period();
  if (p < 0 || p > debug::trace::kMaxRestrictedPeriod || p % 1000 != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckHeader(rest);
      break;
    case 1:
      CheckSamplingConfig(rest);
      break;
    default:
      CheckSkeletalPeriod(rest);
      break;
  }
  return 0;
}
