// Feeds arbitrary text to the parser of the cluster task handle (OSTREL_TASK_HANDLE). A text is
// refused or gives a handle with a job and a user; the handle written back in its plain form
// ("<index>.<job>.<user>.<uid>") parses to the same handle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/ostrelletlib/ostrelletlib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto handle = host::ostrelletlib::ParseTaskHandle(text);
  if (!handle) return 0;
  if (handle->job.empty() || handle->user.empty()) std::abort();
  const std::string plain = std::to_string(handle->index) + "." + handle->job + "." + handle->user + "." +
                            std::to_string(handle->uid);
  auto again = host::ostrelletlib::ParseTaskHandle(plain);
  if (!again || again->index != handle->index || again->job != handle->job || again->user != handle->user ||
      again->uid != handle->uid) {
    std::abort();
  }
  return 0;
}
