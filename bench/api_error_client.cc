// The measuring side of api_error.py: one hostile error reply (cloud/testing/hostile_replies.h)
// answered by a loopback server to a GetBucket of the object-storage client (made with
// STORAGE_EMULATOR_HOST, as the tool makes it), and with --apierror the API error decoded from
// the call's error as the transport's telemetry and retry decode it.
//
//   api_error_client <row name> [size in bytes]
//   api_error_client --apierror <row name> [size in bytes]
//
// Prints one line: body=<bytes> text=<bytes of the error text> wall_us=<the call and decoding>
// cpu_us=<the same, this process's CPU> rss_growth_kib=<peak resident memory gained by them,
// from the resident size just before>.
// Everything before (server, client, the body itself, and a warm-up call answered with the row
// at 4 KiB) is in place before the clocks start.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/storage/http_client.h"
#include "cloud/testing/hostile_replies.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(std::string_view field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view l(line);
    if (l.starts_with(field) && l.size() > field.size() && l[field.size()] == ':') {
      kib = std::strtol(line + field.size() + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// Hands freed memory back and restarts the peak at the present resident size, so that the
// peak read afterwards is the call's own: building the rows left megabytes that the allocator
// would otherwise hand the call without any growth showing. Gives the resident size to measure
// from; false when the kernel does not let the peak be reset.
bool ResetPeak(long& rss_kib) {
  malloc_trim(0);
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  if (std::fclose(f) != 0 || !ok) return false;
  rss_kib = StatusKiB("VmRSS");
  return rss_kib >= 0;
}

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

// The size of the warm-up call's body.
constexpr std::size_t kWarmUpSize = 4096;

// One GetBucket answered with an error reply, and with `apierror` the API error decoded from it;
// the size of the error's text, or nothing (said on stderr) when the call went otherwise.
std::optional<std::size_t> Call(cloud::storage::httpStorageClient& client, bool apierror) {
  auto got = client.GetBucket(base::Background(), "bkt", nullptr, {});
  if (got) {
    std::fputs("api_error_client: the call succeeded\n", stderr);
    return std::nullopt;
  }
  if (!apierror) return got.error().message().size();
  auto api = cloud::transport::hurm::apierror::FromError(got.error());
  if (api == nullptr) {
    std::fputs("api_error_client: no API error\n", stderr);
    return std::nullopt;
  }
  return api->Error().size();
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
  std::string body, small_body;
  for (auto& r : cloud::testing::HostileErrorReplies(size)) {
    if (r.name == row) body = std::move(r.body);
  }
  for (auto& r : cloud::testing::HostileErrorReplies(kWarmUpSize)) {
    if (r.name == row) small_body = std::move(r.body);
  }
  if (body.empty()) {
    std::fprintf(stderr, "api_error_client: no row %s\n", row.c_str());
    return 2;
  }

  cloud::testing::LoopbackServer server;
  const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
  server.Script({{.status = 403, .headers = json, .body = small_body}, {.status = 403, .headers = json, .body = body}});
  setenv("STORAGE_EMULATOR_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  auto client = cloud::storage::newHTTPStorageClient(base::Background(), {});
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message().c_str());
    return 1;
  }
  // The warm-up call brings the code, the connection and the allocator's arenas in, so that
  // what the measured call adds is what its body costs.
  if (!Call(**client, apierror)) return 1;

  long rss_before = 0;
  const bool peak_reset = ResetPeak(rss_before);
  if (!peak_reset) rss_before = MaxRSSKiB();
  const long long cpu_before = CPUMicros();
  const auto wall_before = std::chrono::steady_clock::now();
  const std::optional<std::size_t> text = Call(**client, apierror);
  if (!text) return 1;
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  const long long cpu = CPUMicros() - cpu_before;
  std::printf("body=%zu text=%zu wall_us=%lld cpu_us=%lld rss_growth_kib=%ld\n", body.size(), *text,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()), cpu,
              (peak_reset ? StatusKiB("VmHWM") : MaxRSSKiB()) - rss_before);
  return 0;
}
