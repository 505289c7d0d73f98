// envaddr: whether this process should use the host-side companion service (the Tovrask) and
// where it is: a socket path from the host runtime or the environment, or the address that a
// launcher provided by the application produces later.
//
// The answer is resolved once per process, by the first of Enabled, Get, IsTovraskAddress or
// the start-up function that Init registers, and never changes afterwards. Resolving before the
// full server start-up routine has begun is a usage error that ends the process ("Cannot locate
// the tovrask before halvane.Init"). Any thread.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>

namespace host::envaddr {

// Declares the options tovrask_enabled and use_cpp_tovrask and registers the resolution as a
// start-up function.
void Init();

// Gives the address of a companion that the host runtime already runs, or empty text.
using RuntimeAddressHook = std::function<std::string()>;
// Starts the application's own companion; its address arrives through the future.
using Launcher = std::function<std::future<std::string>()>;

// Installs the hooks (none by default). REQUIRES: before the answer is resolved.
void SetRuntimeAddressHook(RuntimeAddressHook hook);
void SetLauncher(Launcher launcher);

// Whether the companion is to be used: an address is known or a launcher will give one. Does
// not wait for a launcher's address.
bool Enabled();
// The companion's address and whether there is one; waits for a launcher's address.
std::pair<std::string, bool> Get();
// True when the companion is available and `path` is its address, or a path whose directory is
// its (cleaned) address, or that address followed by ".d".
bool IsTovraskAddress(std::string_view path);
// "<name>:<port>" of the task's first named port (by name) whose name begins with "tovraskmon";
// empty text when there is none.
std::string TovraskMonitorURL();

// Forgets the resolved answer and the hooks; for tests of several answers in one process.
void ResetForTest();

}  // namespace host::envaddr
