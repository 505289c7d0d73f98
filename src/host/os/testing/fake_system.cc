/*
 * Keeps one process-wide pointer to the substituted system, null while the real one is in force.
 * ScopedSystem swaps it, and host::os::Current() reads it on each call through OverrideForTesting.
 */
#include "host/os/testing/fake_system.h"

#include <cerrno>

#include "cloud/platform/file/file.h"

namespace host::os {
namespace {
std::atomic<const System*> current{nullptr};
}  // namespace

// Resolves the weak reference in os.cc.
const System* OverrideForTesting() { return current.load(std::memory_order_acquire); }

namespace testing {

base::Result<std::string> FakeSystem::Hostname() const {
  hostname_calls_.fetch_add(1);
  return hostname;
}

base::Result<std::string> FakeSystem::ReadFile(const std::string& path, std::size_t max_bytes) const {
  const auto it = files.find(path);
  // The error names the path asked for, as a real failed open would.
  if (it == files.end()) return base::Fail(base::MakePathError("open", path, base::MakeSystemError(ENOENT)));
  return cloud::platform::file::ReadRegularFile(it->second, max_bytes);
}

base::Result<std::vector<std::string>> FakeSystem::InterfaceAddrs() const {
  interface_addrs_calls_.fetch_add(1);
  return interface_addrs;
}

// Remembering the replaced pointer lets scopes nest: the destructor brings back the outer system,
// not always the real one.
ScopedSystem::ScopedSystem(const System& system) : previous_(current.load()) {
  current.store(&system, std::memory_order_release);
}

ScopedSystem::~ScopedSystem() { current.store(previous_, std::memory_order_release); }

}  // namespace testing
}  // namespace host::os
