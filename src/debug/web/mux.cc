/*
 * Keeps a map from pattern to page under a reader-writer lock: Handle adds entries exclusively,
 * while Patterns and ServeHTTP share the lock. ServeHTTP copies the chosen page and runs it after
 * releasing the lock, so a slow page does not hold up a registration.
 */
#include "debug/web/mux.h"

#include <mutex>
#include <string_view>

#include "base/panic.h"

namespace debug::web {

void Mux::Handle(const std::string& pattern, Handler handler) {
  if (!pattern.starts_with("/")) base::Panic("http: invalid pattern \"" + pattern + "\"");
  if (!handler) base::Panic("http: nil handler for " + pattern);
  std::unique_lock lock(mu_);
  if (!pages_.emplace(pattern, std::move(handler)).second) {
    base::Panic("http: multiple registrations for " + pattern);
  }
}

std::vector<std::string> Mux::Patterns() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(pages_.size());
  for (const auto& [pattern, handler] : pages_) out.push_back(pattern);
  return out;
}

void Mux::ServeHTTP(ResponseWriter& w, const Request& r) const {
  const std::string_view path = r.url.path;
  Handler page;
  {
    std::shared_lock lock(mu_);
    if (auto exact = pages_.find(path); exact != pages_.end()) {
      page = exact->second;
    } else {
      std::size_t best = 0;
      for (const auto& [pattern, handler] : pages_) {
        // For "/a/b/c", both "/a/" (3) and "/a/b/" (5) match and the longer is kept. "/a/b" is not
        // under "/a/b/", because the pattern's final slash must match too.
        if (pattern.ends_with("/") && path.starts_with(pattern) && pattern.size() > best) {
          best = pattern.size();
          page = handler;
        }
      }
    }
  }
  if (!page) {
    WriteError(w, "404 page not found", 404);
    return;
  }
  page(w, r);
}

Mux& DefaultMux() {
  static auto* mux = new Mux();
  return *mux;
}

}  // namespace debug::web
