// stdlog: the plain line logger that a few transport warnings go to: each line is the date and
// time ("2006/01/02 15:04:05 ", local time by default) followed by the message, on standard
// error unless another writer is given. Its fatal and panic forms write the line, then end the
// process.
//
// A Logger may be used from any thread; each line is handed to the writer whole, one at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/format.h"

namespace cloud::platform::stdlog {

// Receives one whole line, ending in "\n".
using Writer = std::function<void(std::string_view line)>;

// A writer to standard error.
Writer StderrWriter();

class Logger {
 public:
  // Lines go to `writer` with the time of `clock`, written in UTC when `utc` is set.
  explicit Logger(Writer writer = StderrWriter(), std::shared_ptr<const base::Clock> clock = base::RealClock(),
                  bool utc = false);

  // Writes one line: the prefix, `message`, and "\n" unless it already ends in one.
  void Print(std::string_view message);
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    Print(base::Sprintf(format, args...));
  }

  // Replaces the writer (null: standard error); returns the one it replaced.
  Writer SetWriter(Writer writer);

 private:
  std::mutex mu_;  // guards writer_ and orders the lines
  Writer writer_;
  std::shared_ptr<const base::Clock> clock_;
  bool utc_;
};

// The process's standard logger, on standard error in local time.
Logger& Default();

template <class... A>
void Printf(std::string_view format, const A&... args) {
  Default().Print(base::Sprintf(format, args...));
}

// Writes `message` through Default(), then ends the process with status 1 (base::Exit).
[[noreturn]] void Fatal(std::string_view message);
// Writes `message` through Default(), then panics with it (base::Panic).
[[noreturn]] void Panic(std::string_view message);

template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  Fatal(base::Sprintf(format, args...));
}
template <class... A>
[[noreturn]] void Panicf(std::string_view format, const A&... args) {
  Panic(base::Sprintf(format, args...));
}

}  // namespace cloud::platform::stdlog
