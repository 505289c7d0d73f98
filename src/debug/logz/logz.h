// logz: traces of objects that live much longer than one request, such as RPC client
// connections: an object opens a trace when it is made, writes a line into it whenever
// something worth knowing happens (errors above all) and finishes it when it goes away. The page
// "/logz" counts, per family, the traces with an error within the last 10 seconds, minute,
// 10 minutes, hour or 10 hours, and lists them with their creation stack and their lines.
//
//   logz::Trace* t = logz::New("rpc.Client", "backend:443");
//   t->Errorf("connect failed: %v", err);
//   t->Finish();   // t must not be used afterwards
//
// A trace keeps its last 100 lines, the first slot counting what was dropped. Any thread may
// use a trace; the owner alone finishes it.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/log/args.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace debug::logz {

class Trace {
 public:
  virtual ~Trace() = default;

  // Adds an error line; it is also logged at ERROR severity, for the caller's file and line.
  template <class... A>
  void Errorf(base::log::FormatAt format, const A&... args) {
    AddLine(true, format.where, base::Sprintf(format.text, args...));
  }
  // Adds a line; it is also logged at INFO when verbosity 2 is on for the caller's file.
  template <class... A>
  void Printf(base::log::FormatAt format, const A&... args) {
    AddLine(false, format.where, base::Sprintf(format.text, args...));
  }
  // Ends the trace; it leaves its family's list and is let go once no page shows it.
  virtual void Finish() = 0;

 protected:
  virtual void AddLine(bool is_err, const std::source_location& where, std::string line) = 0;
};

// Opens a trace of `family` titled `title`, with the caller's stack. Never fails.
Trace* New(std::string_view family, std::string_view title);

// The page "/logz".
void HandleLogz(web::ResponseWriter& w, const web::Request& r);

// Declares logz_debug_use_after_finish and registers "/logz" behind the "debugging" check with
// its help entry. Once per process.
void Init();

}  // namespace debug::logz
