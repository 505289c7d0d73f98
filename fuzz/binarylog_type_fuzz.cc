// Feeds arbitrary text to the parser of rpc_log_full_messages. A text is refused or names a set;
// a set's text form parses back to the same set, and a refused text leaves the option's value
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rpc/binarylog/binarylog_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rpc::binaryLogType value;
  if (value.Set("client_request")) std::abort();
  auto set = rpc::ParseBinaryLogType(text);
  const base::Error err = value.Set(text);
  if (!set) {
    if (!err || value.Load() != rpc::kLogClientRequest) std::abort();
    return 0;
  }
  if (err || value.Load() != *set || (*set & ~0xFFu) != 0) std::abort();
  auto again = rpc::ParseBinaryLogType(value.String());
  if (!again || *again != *set) std::abort();
  return 0;
}
