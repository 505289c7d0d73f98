// Feeds arbitrary bytes, as the certificate configuration file, to the reading of the signer
// program it names, and to the expansion of the user's home in that name; either may fail but
// must not crash. The input is two chunks (fuzz_input.h): the file, and the home for the
// expansion. An expanded name holds no "~" unless the home does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/auth/certsigner/util/util.h"
#include "fuzz/fuzz_input.h"

namespace util = cloud::auth::certsigner::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::string_view config = in.ChunkText();
  const std::string_view home = in.ChunkText();

  // The file lives in memory: nothing is written to disk, and the path is the file's own.
  const int fd = memfd_create("certificate_config.json", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (!config.empty() && write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) std::abort();
  auto signer = util::LoadSignerBinaryPath("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (signer && signer->empty()) std::abort();  // no signer is kErrSignerConfigUnavailable

  const std::string expanded = util::ExpandHome(config, home);
  if (home.find('~') == std::string_view::npos && expanded.find('~') != std::string::npos) std::abort();
  return 0;
}
