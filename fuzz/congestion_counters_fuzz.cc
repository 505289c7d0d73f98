// Feeds two arbitrary counter files (two chunks: the snmp file, then the netstat file) to the
// host congestion monitor's reader. A reading is refused with an error or good, never a crash,
// and a good one holds no negative counter. The files live in memory (memfd), so nothing is
// left on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "rpc/core/internal/congestion_monitor.h"

namespace {

// A file in memory holding `content`, and the path that opens it.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view content) : fd_(::memfd_create("counters", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t n = ::write(fd_, content.data() + at, content.size() - at);
      if (n <= 0) std::abort();
      at += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { ::close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const MemoryFile snmp(in.ChunkText());
  const MemoryFile netstat(in.ChunkText());
  const auto counters = rpc::internal::ReadCounters(snmp.path(), netstat.path());
  if (counters && (counters->sent < 0 || counters->retx < 0 || counters->syn_retx < 0 || counters->dsacks < 0)) {
    std::abort();
  }
  if (!counters && counters.error().message().empty()) std::abort();
  return 0;
}
