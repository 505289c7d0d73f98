// The object store side of storage_read.py: a cpp-httplib server on a loopback address that
// serves one object of --mib MiB at /b/o (a pseudo-random 1 MiB block repeated, streamed as it
// is sent) with its length, generation and CRC-32C, as the XML read path answers; over HTTPS
// with --cert and --key (PEM files). Prints its port on the first line and serves until it is
// killed.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base64/base64.h"
#include "base/crc32c/crc32c.h"

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  std::string address = "127.0.0.1";
  std::string cert, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    if (std::strcmp(argv[i], "--cert") == 0) cert = argv[i + 1];
    if (std::strcmp(argv[i], "--key") == 0) key = argv[i + 1];
  }
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::uint8_t> block(kBlock);
  std::uint32_t x = 2463534242u;
  for (auto& b : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const std::size_t size = mib * kBlock;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < mib; ++i) crc = base::crc32c::Extend(crc, block);
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                              static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  const std::string hash = "crc32c=" + base::base64::Encode(base::ByteView(be, 4));

  std::unique_ptr<httplib::Server> tls_or_plain;
  if (cert.empty()) {
    tls_or_plain = std::make_unique<httplib::Server>();
  } else {
    tls_or_plain = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  }
  httplib::Server& server = *tls_or_plain;
  if (!server.is_valid()) return 1;
  server.Get("/b/o", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hlvn-Generation", "1");
    res.set_header("X-Hlvn-Metageneration", "1");
    res.set_header("X-Hlvn-Hash", hash);
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t at = offset % kBlock;
                               const std::size_t n = std::min(length, kBlock - at);
                               return sink.write(reinterpret_cast<const char*>(block.data()) + at, n);
                             });
  });
  const int port = server.bind_to_any_port(address);
  if (port <= 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
