// Test-only stand-in for the operating system of host/os: a host name and interface addresses
// of the test's choosing, and file reads redirected to files the test made, so that code reading fixed system paths (the
// machine-identity file, data files under /etc) reads the test's copies instead. Only test
// targets link this library.
//
//   host::os::testing::FakeSystem fake;
//   fake.hostname = "abc12";
//   fake.files["/etc/some/fixed/path"] = dir.Path("copy.pb");
//   host::os::testing::ScopedSystem use(fake);
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "host/os/os.h"

namespace host::os::testing {

class FakeSystem final : public System {
 public:
  // What Hostname() gives.
  base::Result<std::string> hostname = std::string("fakehost");
  // Path read -> path of the real file that is read in its place. A path not in the map reads
  // as a file that does not exist ("open <path>: No such file or directory").
  std::map<std::string, std::string> files;
  // What InterfaceAddrs() gives.
  base::Result<std::vector<std::string>> interface_addrs = std::vector<std::string>{};

  // How many times Hostname() and InterfaceAddrs() have been called.
  int HostnameCalls() const { return hostname_calls_.load(); }
  int InterfaceAddrsCalls() const { return interface_addrs_calls_.load(); }

  base::Result<std::string> Hostname() const override;
  base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) const override;
  base::Result<std::vector<std::string>> InterfaceAddrs() const override;

 private:
  mutable std::atomic<int> hostname_calls_{0};
  mutable std::atomic<int> interface_addrs_calls_{0};
};

// Makes host::os::Current() return `system` for as long as it lives, then the system in force
// before. REQUIRES: made and destroyed on one thread, in nested order, while no other thread
// uses host::os; `system` outlives it and changes only while no other thread uses host::os.
class ScopedSystem {
 public:
  explicit ScopedSystem(const System& system);
  ~ScopedSystem();
  ScopedSystem(const ScopedSystem&) = delete;
  ScopedSystem& operator=(const ScopedSystem&) = delete;

 private:
  const System* previous_;
};

}  // namespace host::os::testing
