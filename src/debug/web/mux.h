// Mux: a page table that routes each request to the page registered for its path.
//
// A pattern is a path ("/varz", matched exactly) or, ending in "/", a subtree ("/statusz/"
// matches "/statusz/" and everything below it); the longest matching pattern wins. Pages are
// registered at start-up and served from the page server's threads: Handle and ServeHTTP may
// run on any threads at once.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace debug::web {

// A page: answers one request through the writer.
using Handler = std::function<void(ResponseWriter& w, const Request& r)>;

class Mux {
 public:
  // Registers `handler` under `pattern`.
  // REQUIRES: `pattern` starts with "/" and is not registered yet, `handler` is not empty;
  // otherwise the process panics ("http: multiple registrations for /x", ...).
  void Handle(const std::string& pattern, Handler handler);
  // Every registered pattern, in byte order.
  std::vector<std::string> Patterns() const;
  // Runs the page of the longest pattern matching the request's path; "404 page not found"
  // with status 404 when none does.
  void ServeHTTP(ResponseWriter& w, const Request& r) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Handler, std::less<>> pages_;  // guarded by mu_
};

// The process's default page table, where the debug pages register at start-up.
Mux& DefaultMux();

}  // namespace debug::web
