// os: the few operating-system facilities that the host-environment libraries use (the host
// name, whole-file reads, the interfaces' addresses), behind one interface so that tests can put a fake in its place.
//
// Code of these libraries calls the free functions below, never the system directly. A program
// always gets the real system; only test targets, which link host/os/testing, can substitute a
// FakeSystem (host/os/testing/fake_system.h). Any thread may call these functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace host::os {

// The system facilities. Implemented by the real system and by the tests' FakeSystem only.
class System {
 public:
  virtual ~System() = default;
  // The machine's host name as the system gives it, or the failed call's base::SystemError.
  virtual base::Result<std::string> Hostname() const = 0;
  // The contents of the regular file at `path`, at most `max_bytes` bytes, read without waiting
  // on whatever the path names: cloud::platform::file::ReadRegularFile and its errors.
  virtual base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) const = 0;
  // The addresses of the machine's network interfaces as "<address>/<prefix length>" (IPv4
  // dotted, IPv6 without a zone), in the order the system lists them; or the failed call's
  // base::SystemError.
  virtual base::Result<std::vector<std::string>> InterfaceAddrs() const = 0;
};

// The system in force: the real one unless a test has substituted another.
const System& Current();

// Shorthands for the functions of Current().
base::Result<std::string> Hostname();
base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes);
base::Result<std::vector<std::string>> InterfaceAddrs();

}  // namespace host::os
