// The reading side of storage_read.py: the object-storage client made as the tool makes it
// (STORAGE_EMULATOR_HOST names the server), reading /b/o whole through a 64 KiB buffer with the
// CRC-32C check, as the activation road reads a wrapped key. With --ca FILE (for an https://
// STORAGE_EMULATOR_HOST) the transports trust the PEM certificates in FILE as their only roots.
// With --stall SECONDS the client reads under that read-stall time-out, as the tool does.
// Prints the byte count; any error ends it with status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/eof.h"
#include "base/testutil/read_file.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/storage/client.h"
#include "cloud/storage/experimental/experimental.h"

int main(int argc, char** argv) {
  std::optional<cloud::deployment::testing::ScopedValues> roots;
  std::vector<cloud::transport::option::ClientOptionPtr> options;
  cloud::storage::experimental::ReadStallTimeoutConfig stall;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ca") == 0) {
      cloud::deployment::Values values = cloud::deployment::Get();
      values.root_cas_pem = base::testutil::ReadFile(argv[i + 1]);
      if (values.root_cas_pem->empty()) {
        std::fprintf(stderr, "storage_read_client: cannot read %s\n", argv[i + 1]);
        return 1;
      }
      roots.emplace(std::move(values));
    } else if (std::strcmp(argv[i], "--stall") == 0) {
      stall.Min = std::chrono::seconds(std::atoi(argv[i + 1]));
      options.push_back(cloud::storage::experimental::WithReadStallTimeout(&stall));
    }
  }
  auto client = cloud::storage::NewClient(base::Background(), options);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message().c_str());
    return 1;
  }
  auto reader = (*client)->Bucket("b")->Object("o")->NewRangeReader(base::Background(), 0, -1);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().message().c_str());
    return 1;
  }
  static std::uint8_t buf[64 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) {
      if (base::Is(n.error(), base::kErrEOF)) break;
      std::fprintf(stderr, "%s\n", n.error().message().c_str());
      return 1;
    }
    total += *n;
  }
  (void)(*reader)->Close();
  (void)(*client)->Close();
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
