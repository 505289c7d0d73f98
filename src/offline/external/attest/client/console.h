// The tool's console: the texts it prints and the answers it reads.
//
// The binary uses standard input and output; tests hand in string streams and run the whole
// dialogue in-process. Used from the tool's one thread only.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/format.h"

namespace offline::external::attest::client {

class Console {
 public:
  // REQUIRES: both streams outlive the console.
  Console(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Writes `text` as is and flushes, so prompts show before the tool waits.
  void Print(std::string_view text);
  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    Print(base::Sprintf(format, args...));
  }
  // Prints "\n<text>\n": an empty line, the text and a line break.
  void Block(std::string_view text) { Printf("\n%s\n", text); }
  // Prints `text` as one line: every control character replaced (Printable), then a line
  // break. For each line that carries text from the appliance or from an error.
  void Line(std::string_view text);

  // Reads one line (without its line feed); false at end of input or on a read error.
  bool ReadLine(std::string& line);

  // The console of the process: standard input and output.
  static Console& Standard();

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace offline::external::attest::client
