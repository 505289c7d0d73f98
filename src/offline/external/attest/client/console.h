// The tool's console: the texts it prints and the answers it reads.
//
// The binary uses standard input, output and error; tests hand in string streams and run the
// whole dialogue in-process. Used from the tool's one thread only.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace offline::external::attest::client {

class Console {
 public:
  // REQUIRES: the streams outlive the console. Errors go to `err`, or to standard error.
  Console(std::istream& in, std::ostream& out);
  Console(std::istream& in, std::ostream& out, std::ostream& err) : in_(in), out_(&out), err_(err) {}

  // Writes `text` as is and flushes, so that prompts show before the tool waits. Returns what
  // kept any of the text from reaching the output (a closed terminal, a full disk, a closed
  // descriptor); a later write is tried afresh. For the lines whose loss changes the outcome.
  base::Error Write(std::string_view text);
  // Write for the lines whose loss the run can do nothing about.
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
  // Writes `text` as is to the error stream, for what the output could not carry.
  void PrintError(std::string_view text);

  // Reads one line (without its line feed); false at end of input or on a read error.
  bool ReadLine(std::string& line);
  // When the input is a terminal, drops whatever was typed on it and not read yet (lines, an
  // end of input), so that the next ReadLine takes only what is typed after this call. Input
  // from a pipe or a file, and a console over streams, keep every line.
  void DiscardTypeAhead();

  // The console of the process: standard input, output and error.
  static Console& Standard();

 private:
  // The standard console writes standard output with WriteStandardOutput, which sees every
  // failed write, where a line-buffered C stream drops a failed line and stays good.
  struct StandardOutput {};
  Console(std::istream& in, StandardOutput, std::ostream& err) : in_(in), out_(nullptr), err_(err) {}
  bool IsStandard() const { return out_ == nullptr; }

  std::istream& in_;
  std::ostream* out_;  // null for the standard console
  std::ostream& err_;
};

}  // namespace offline::external::attest::client
