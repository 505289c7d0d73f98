// Feeds an arbitrary locality data file to the machine-locality client: the first byte picks the
// kind looked up (kinds just outside the valid range included), the rest is the file. Loading may
// refuse the file and a lookup may find nothing, never crash; every non-empty key the file
// holds, looked up as itself, is found when the file loads (an entry with an empty key matches
// every lookup with the empty prefix, which is never an answer; a kind without a file name, as
// UNKNOWN is, loads no file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/machinelocality/client.h"
#include "host/machinelocality/kinds.h"
#include "host/machinelocality/localitymap.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace ml = host::machinelocality;
  const auto kind = static_cast<ml::Kind>(static_cast<int>(data[0] % 30) - 1);
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  auto client = ml::New({ml::WithDataDir("/nonexistent"),
                         ml::WithReadFile([&file](const std::string&) -> base::Result<std::string> { return file; })});
  if (!client) std::abort();
  for (const char* key : {"abc12", "dcabcd-x12", "10.1.2.3", "2001:db8::1", ""}) (void)(*client)->Lookup(key, kind);
  ml::LocalityMap map;
  if (!map.ParseFromString(file) || map.kind() != kind || ml::IsIPKind(kind) || !ml::StringForKind(kind)) return 0;
  for (const ml::PrefixMap& entry : map.entry()) {
    if (entry.prefix().empty()) continue;
    if (!(*client)->Lookup(entry.prefix(), kind)) std::abort();
  }
  return 0;
}
