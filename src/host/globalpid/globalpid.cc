#include "host/globalpid/globalpid.h"

#include <unistd.h>

#include <chrono>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "host/hostname/hostname.h"
#include "rpc/observability/util/hash/hash.h"

namespace host::globalpid {
namespace {

namespace hash = rpc::observability::util::hash;

std::uint64_t Compute() {
  // A host name that cannot be read hashes as the empty text: the time and the process id still
  // set this process apart.
  const std::string host = hostname::Hostname().value_or("");
  for (;;) {
    const auto now = base::RealClock()->Now().time_since_epoch();
    std::uint64_t a = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::uint64_t b = static_cast<std::uint32_t>(::getpid());
    std::uint64_t c = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    hash::mix64(a, b, c);
    if (const std::uint64_t h = hash::Hash64BytesWithSeed(base::AsBytes(host), c); h != 0) return h;
  }
}

}  // namespace

std::uint64_t Get() {
  if (!halvane::registry::InitBegun()) base::log::Fatal("globalpid.Get called before halvane.Init");
  static const std::uint64_t id = Compute();
  return id;
}

}  // namespace host::globalpid
