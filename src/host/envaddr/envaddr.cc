/*
 * Decides once whether a companion is used and where it is, and keeps the answer in mutex-guarded
 * state. Init declares the options and registers the resolution; the first Resolve runs Locate
 * under the lock and stores the result, which later calls copy out. The address travels as a
 * shared future, so Enabled answers without waiting for it while Get blocks until a launcher
 * delivers. Hooks must be set before the first resolution, because a stored answer is not worked
 * out again.
 */
#include "host/envaddr/envaddr.h"

#include <memory>
#include <mutex>
#include <optional>

#include "base/env.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "cloud/platform/path/path.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace host::envaddr {
namespace {

constexpr std::string_view kDeclarer = "halvane3/host/envaddr.init";

// The resolved answer: the address arrives through `address`, at once unless a launcher
// gives it later.
struct Resolution {
  bool enabled = false;
  std::shared_future<std::string> address;
};

struct State {
  std::mutex mu;  // guards everything below
  // Null until Init has run; Locate then skips the option check, as if the option were true.
  const base::flag::Cell<bool>* tovrask_enabled = nullptr;
  RuntimeAddressHook runtime_address;
  Launcher launcher;
  std::optional<Resolution> resolved;
};

State& TheState() {
  static State* const state = new State;
  return *state;
}

std::shared_future<std::string> Ready(std::string address) {
  std::promise<std::string> promise;
  promise.set_value(std::move(address));
  return promise.get_future().share();
}

// The address and whether the companion is to be used, from the environment, the option and
// the hooks. REQUIRES: state.mu held.
std::pair<std::string, bool> Locate(const State& state) {
  if (!halvane::registry::InitBegun()) base::log::Fatal("Cannot locate the tovrask before halvane.Init");
  // Unset, empty and "0" leave the companion on. Other text opts out, even "false".
  if (const std::string opt_out = base::Getenv("TOVRASK_OPT_OUT"); !opt_out.empty() && opt_out != "0") {
    base::log::Infof("Tovrask disabled: TOVRASK_OPT_OUT=%q", opt_out);
    return {"", false};
  }
  if (state.tovrask_enabled != nullptr && !state.tovrask_enabled->Load()) {
    base::log::Info("Tovrask disabled: --tovrask_enabled=false");
    return {"", false};
  }
  std::string address = state.runtime_address ? state.runtime_address() : "";
  // The hook's address wins; the environment is read only when there is no hook or it gives empty
  // text.
  if (address.empty()) address = base::Getenv("TOVRASK_BOOTSTRAP_SOCKET_PATH");
  // A launcher alone is enough: an empty address with enabled set tells Resolve to start it.
  const bool enabled = !address.empty() || static_cast<bool>(state.launcher);
  return {std::move(address), enabled};
}

Resolution Resolve() {
  State& state = TheState();
  // The hooks run under this lock, so they must not call back into this module: the mutex is not
  // recursive.
  std::lock_guard lock(state.mu);
  if (!state.resolved) {
    auto [address, enabled] = Locate(state);
    Resolution r{.enabled = enabled, .address = {}};
    // A disabled answer gets a ready empty address, so Get never waits on it. The launcher runs
    // only when the companion is wanted and no address is known.
    if (!enabled || !address.empty()) {
      r.address = Ready(std::move(address));
    } else {
      r.address = state.launcher().share();
      // A launcher that gives no future gives no address.
      if (!r.address.valid()) r.address = Ready("");
    }
    state.resolved = std::move(r);
  }
  // The copy shares the future's state, so callers wait for the address after the lock is
  // released.
  return *state.resolved;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    State& state = TheState();
    {
      std::lock_guard lock(state.mu);
      state.tovrask_enabled = base::flag::Bool(kDeclarer, "tovrask_enabled", true,
                                               "Setting to false will cause the application to opt out of Tovrask, "
                                               "regardless of whether it is already running.");
    }
    base::flag::Bool(kDeclarer, "use_cpp_tovrask", true,
                     "Use the Tovrask's native implementation, where available, in app-first mode instead of "
                     "launching the application's own.");
    halvane::registry::RegisterInit([] { Resolve(); });
  });
}

void SetRuntimeAddressHook(RuntimeAddressHook hook) {
  State& state = TheState();
  std::lock_guard lock(state.mu);
  state.runtime_address = std::move(hook);
}

void SetLauncher(Launcher launcher) {
  State& state = TheState();
  std::lock_guard lock(state.mu);
  state.launcher = std::move(launcher);
}

bool Enabled() { return Resolve().enabled; }

std::pair<std::string, bool> Get() {
  const std::shared_future<std::string> address = Resolve().address;
  std::string text;
  try {
    // Only a dropped promise means "no address"; an exception that the launcher stored in its
    // promise passes on to the caller.
    text = address.get();
  } catch (const std::future_error&) {
    // A launcher that ended without giving an address: there is none.
  }
  const bool available = !text.empty();
  return {std::move(text), available};
}

bool IsTovraskAddress(std::string_view path) {
  const auto [address, available] = Get();
  if (!available) return false;
  if (path == address) return true;
  // With the address "/run/t/sock", "/run/t/sock.d/x" has the directory "/run/t/sock.d" and
  // matches, while "/run/t/sock/x/y" has "/run/t/sock/x" and does not: only direct children count.
  const std::string dir = cloud::platform::path::Dir(path);
  const std::string cleaned = cloud::platform::path::Clean(address);
  return dir == cleaned || dir == cleaned + ".d";
}

std::string TovraskMonitorURL() {
  for (const auto& [name, port] : ostrelletlib::TaskHostPorts()) {
    if (name.starts_with("tovraskmon")) return base::Sprintf("%s:%d", name, port);
  }
  return "";
}

// The option's cell stays, because Init runs its body once and would not set it again.
void ResetForTest() {
  State& state = TheState();
  std::lock_guard lock(state.mu);
  state.runtime_address = nullptr;
  state.launcher = nullptr;
  state.resolved.reset();
}

}  // namespace host::envaddr
