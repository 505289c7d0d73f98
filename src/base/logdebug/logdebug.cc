/*
 * Passes fatal reports to a replaceable hook and aborts if the hook returns.
 */
#include "base/logdebug/logdebug.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace base::logdebug {
namespace {

void AbortWith(std::string_view message, const std::source_location&) {
  // One string, so the report goes out in a single write.
  const std::string text = "fatal: " + std::string(message) + "\n";
  (void)::write(2, text.data(), text.size());
  std::abort();
}

std::atomic<FatalHook> hook{&AbortWith};

}  // namespace

// The stored hook is never null, so Fatal calls it unchecked.
void SetFatalHook(FatalHook h) { hook.store(h != nullptr ? h : &AbortWith); }

void Fatal(std::string_view message, std::source_location where) {
  hook.load()(message, where);
  std::abort();  // a hook must not return
}

}  // namespace base::logdebug
