/*
 * Stores start-up lines as closures under a mutex and renders them on request, and writes
 * severity-tagged lines straight to standard error. Rendering leaves the closures filed, so a
 * second request renders them again.
 */
#include "rpc/internal/startup_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace rpc::internal {
namespace {

struct Deferred {
  std::mutex mu;
  std::vector<std::function<std::string()>> lines;  // guarded by mu
};

Deferred& DeferredLines() {
  // Never deleted, so it outlasts static destruction.
  static auto* deferred = new Deferred();
  return *deferred;
}

void WriteLine(const char* severity, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", severity, text.c_str());
}

}  // namespace

void Initf(std::function<std::string()> line) {
  Deferred& d = DeferredLines();
  std::lock_guard lock(d.mu);
  d.lines.push_back(std::move(line));
}

std::vector<std::string> RenderDeferredStartupLines() {
  Deferred& d = DeferredLines();
  std::lock_guard lock(d.mu);
  std::vector<std::string> out;
  out.reserve(d.lines.size());
  // The closures run with the mutex held, so none of them may call Initf or this function.
  for (const auto& line : d.lines) out.push_back(line());
  return out;
}

void LogError(const std::string& text) { WriteLine("ERROR", text); }
void LogWarning(const std::string& text) { WriteLine("WARNING", text); }

void Fatal(const std::string& text) {
  WriteLine("FATAL", text);
  // abort() need not flush stdio buffers, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace rpc::internal
