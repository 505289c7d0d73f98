// The header path of the regional access boundary, which every API request takes: with fresh
// data (one read lock), and for a target that is excluded (no lock at all). The lookup that fills
// the data is answered in memory.
//   build/bin/regional_access_boundary_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <memory>

#include "base/context.h"
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/round_tripper.h"

namespace {

namespace boundary = cloud::auth::internal::regionalaccessboundary;
namespace http = cloud::platform::http;

class NoTokens final : public cloud::auth::TokenProvider {
 public:
  base::Result<cloud::auth::Token> Token(const base::ContextPtr&) const override { return cloud::auth::Token{}; }
};

// A provider holding fresh data.
std::shared_ptr<boundary::DataProvider> FreshProvider() {
  auto client = std::make_shared<const http::Client>(std::make_shared<http::RoundTripperFunc>([](const http::Request&) {
    http::Response resp;
    resp.status_code = 200;
    resp.status = "200 OK";
    resp.body = std::make_unique<http::StringBody>(R"({"locations": ["l1"], "encodedLocations": "0xBEEF"})");
    return base::Result<http::Response>(std::move(resp));
  }));
  auto p = boundary::NewProvider(client, std::make_shared<boundary::ServiceAccountConfig>("sa@p.example", ""), nullptr,
                                 std::make_shared<NoTokens>())
               .value();
  const cloud::auth::Token token{.Value = "t"};
  (void)p->GetHeaderValue(base::Background(), "https://storage.example/b", token);
  p->AwaitLookups();
  return p;
}

void BM_HeaderFresh(benchmark::State& state) {
  static const std::shared_ptr<boundary::DataProvider> p = FreshProvider();
  const base::ContextPtr ctx = base::Background();
  const cloud::auth::Token token{.Value = "t"};
  for (auto _ : state) benchmark::DoNotOptimize(p->GetHeaderValue(ctx, "https://storage.example/b/o?alt=media", token));
}
BENCHMARK(BM_HeaderFresh)->Threads(1)->Threads(4)->Threads(8);

void BM_HeaderExcludedTarget(benchmark::State& state) {
  static const std::shared_ptr<boundary::DataProvider> p = FreshProvider();
  const base::ContextPtr ctx = base::Background();
  const cloud::auth::Token token{.Value = "t"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(p->GetHeaderValue(ctx, "https://storage.rep.apis.halvane.invalid/b/o", token));
  }
}
BENCHMARK(BM_HeaderExcludedTarget);

}  // namespace
