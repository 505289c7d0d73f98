/*
 * Finds the machine's name from two sources, a protobuf identity file and the operating system,
 * and keeps each in its own slot of one process-wide cache. Hostname asks for the file's name
 * first and turns to the system when that gives an error or an empty name. An empty slot means
 * "not known yet", so no separate flag is needed. The two strip helpers are text functions that do
 * not touch the cache.
 */
#include "host/hostnameinit/hostnameinit.h"

#include <mutex>
#include <optional>

#include "base/env.h"
#include "base/format.h"
#include "base/os/fixed_places.h"
#include "base/registry/registry.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cloud/platform/file/file.h"
#include "host/os/os.h"
#include "host/prodhostname/prodhostname.h"
#include "security/proto/machine_identity.pb.h"

namespace host::hostnameinit {
namespace {

struct Cache {
  std::mutex mu;
  std::string machine_identity_name;  // empty: not known yet
  std::string system_name;            // empty: not known yet
};

// Allocated on first use and never destroyed, so a call made while the process exits still finds a
// live mutex.
Cache& TheCache() {
  static Cache* const cache = new Cache;
  return *cache;
}

// Unicode's White_Space property.
bool IsWhiteSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

base::Result<std::string> ReadMachineIdentityName() {
  // A host without the fixed place has no machine identity: the file names no name.
  const std::optional<std::string> place = base::os::FixedPlace(kMachineIdentityPath);
  if (!place) return std::string();
  const std::string& path = *place;
  auto bytes = os::ReadFile(path, cloud::platform::file::kMaxDocumentSize);
  if (!bytes) return base::Fail(bytes.error());
  security_prodid::HalvaneMachineIdentityProto identity;
  if (!identity.ParseFromString(*bytes)) {
    return base::Fail(base::Errorf("decoding %s: proto: cannot parse invalid wire-format data", path));
  }
  return identity.fqdn();
}

}  // namespace

void Init() { halvane::registry::RegisterInit(&ResetCache); }

std::string Hostname() {
  // A read or decode error is dropped here and counts as no name; call HVKTHostname to see it.
  if (auto name = HVKTHostname(); name && !name->empty()) return *name;
  return SystemHostname();
}

base::Result<std::string> HVKTHostname() {
  Cache& cache = TheCache();
  {
    std::lock_guard lock(cache.mu);
    if (!cache.machine_identity_name.empty()) return cache.machine_identity_name;
  }
  auto name = ReadMachineIdentityName();
  if (!name) return name;
  std::lock_guard lock(cache.mu);
  // Storing an empty name leaves the slot as it was, which is why a file without a name is read
  // again.
  cache.machine_identity_name = *name;
  return name;
}

std::string SystemHostname() {
  Cache& cache = TheCache();
  {
    std::lock_guard lock(cache.mu);
    if (!cache.system_name.empty()) return cache.system_name;
  }
  // Tested after the cache, so a name stored earlier is still returned once the variable is set.
  // The match is exact: "TRUE" does not count.
  if (base::Getenv("OSTREL_UTS_NS_ENABLED") == "true") return "";
  auto name = os::Hostname();
  if (!name) return "";
  std::lock_guard lock(cache.mu);
  cache.system_name = *name;
  return *name;
}

void ResetCache() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mu);
  cache.machine_identity_name.clear();
  cache.system_name.clear();
}

std::string StripDomainAndPort(std::string_view name) {
  std::size_t i = 0;
  // Comparing single bytes works because "." and ":" are ASCII, and no byte of a multi-byte UTF-8
  // character has an ASCII value.
  while (i < name.size() && name[i] != '.' && name[i] != ':') {
    const auto rune = base::DecodeUtf8(name.substr(i));
    // An undecodable byte is stepped over alone, so decoding resumes at the next byte and the loop
    // still advances.
    if (!rune) {
      ++i;
      continue;
    }
    if (IsWhiteSpace(rune->first)) break;
    i += rune->second;
  }
  return std::string(name.substr(0, i));
}

std::string StripIPVersionSuffix(std::string_view name) {
  if (auto stripped = prodhostname::NewProdHostname(name).WithoutIPVersion()) return *stripped;
  std::string lower = base::AsciiLower(name);
  // Without a "." or ":" the search gives npos, which min turns into the end of the name.
  const std::size_t d = std::min(lower.find_first_of(".:"), lower.size());
  // Keeps d - 3 below from wrapping around. "Web-V4.example" has d = 6, so the marker is at 3 to 5
  // and "web.example" remains.
  if (d < 3) return lower;
  const std::string_view marker = std::string_view(lower).substr(d - 3, 3);
  if (marker == "-v4" || marker == "-v6") lower.erase(d - 3, 3);
  return lower;
}

}  // namespace host::hostnameinit
