// The measuring side of api_error.py: one hostile error reply (cloud/testing/hostile_replies.h)
// answered by a loopback server to a GetBucket of the object-storage client (made with
// STORAGE_EMULATOR_HOST, as the tool makes it), and with --apierror the API error decoded from
// the call's error as the transport's telemetry and retry decode it.
//
//   api_error_client <row name> [size in bytes]
//   api_error_client --apierror <row name> [size in bytes]
//
// Prints one line: body=<bytes> text=<bytes of the error text> wall_us=<the call and decoding>
// cpu_us=<the same, this process's CPU> rss_growth_kib=<peak resident memory gained by them>.
// Everything before (server, client, the body itself) is in place before the clocks start.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "cloud/storage/http_client.h"
#include "cloud/testing/hostile_replies.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace {

long MaxRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long long CPUMicros() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const bool apierror = argc > arg && std::string_view(argv[arg]) == "--apierror";
  if (apierror) ++arg;
  if (argc <= arg) {
    std::fputs("usage: api_error_client [--apierror] <row name> [size in bytes]\n", stderr);
    return 2;
  }
  const std::string row = argv[arg];
  const std::size_t size = argc > arg + 1 ? std::strtoull(argv[arg + 1], nullptr, 10) : 1'000'000;
  std::string body;
  for (auto& r : cloud::testing::HostileErrorReplies(size)) {
    if (r.name == row) body = std::move(r.body);
  }
  if (body.empty()) {
    std::fprintf(stderr, "api_error_client: no row %s\n", row.c_str());
    return 2;
  }

  cloud::testing::LoopbackServer server;
  server.Script({{.status = 403, .headers = {{"Content-Type", "application/json"}}, .body = body}});
  setenv("STORAGE_EMULATOR_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  auto client = cloud::storage::newHTTPStorageClient(base::Background(), {});
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message().c_str());
    return 1;
  }

  const long rss_before = MaxRSSKiB();
  const long long cpu_before = CPUMicros();
  const auto wall_before = std::chrono::steady_clock::now();
  auto got = (*client)->GetBucket(base::Background(), "bkt", nullptr, {});
  if (got) {
    std::fputs("api_error_client: the call succeeded\n", stderr);
    return 1;
  }
  std::size_t text = got.error().message().size();
  if (apierror) {
    auto api = cloud::transport::hurm::apierror::FromError(got.error());
    if (api == nullptr) {
      std::fputs("api_error_client: no API error\n", stderr);
      return 1;
    }
    text = api->Error().size();
  }
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  const long long cpu = CPUMicros() - cpu_before;
  std::printf("body=%zu text=%zu wall_us=%lld cpu_us=%lld rss_growth_kib=%ld\n", body.size(), text,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()), cpu,
              MaxRSSKiB() - rss_before);
  return 0;
}
