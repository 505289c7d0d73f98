#include "offline/external/attest/client/console.h"

#include <cerrno>
#include <iostream>
#include <tuple>

#include "offline/common/printable/printable.h"
#include "offline/external/attest/client/terminal.h"

namespace offline::external::attest::client {
namespace {

// What kept `text` from reaching `out`, once the stream says so; errno names the cause.
base::Error WriteToStream(std::ostream& out, std::string_view text) {
  errno = 0;
  out << text << std::flush;
  if (out) return {};
  const int cause = errno;
  out.clear();
  return cause != 0 ? base::MakeSystemError(cause) : base::Error("the output refused the text");
}

}  // namespace

Console::Console(std::istream& in, std::ostream& out) : Console(in, out, std::cerr) {}

base::Error Console::Write(std::string_view text) {
  base::Error err = IsStandard() ? WriteStandardOutput(text) : WriteToStream(*out_, text);
  if (!err) return {};
  return base::Errorf("writing to the console: %v", err);
}

void Console::Print(std::string_view text) { std::ignore = Write(text); }

void Console::Line(std::string_view text) { Print(common::printable::Printable(text) + '\n'); }

void Console::PrintError(std::string_view text) {
  err_ << text << std::flush;
  err_.clear();  // nowhere is left to report it
}

bool Console::ReadLine(std::string& line) { return static_cast<bool>(std::getline(in_, line)); }

void Console::DiscardTypeAhead() {
  if (!IsStandard() || !StandardInputIsTerminal()) return;
  // An end of input typed on a terminal ended the read that waited for it, not the next one.
  in_.clear();
  if (const std::streamsize held = in_.rdbuf()->in_avail(); held > 0) in_.ignore(held);
  DiscardTerminalInput();
}

Console& Console::Standard() {
  static auto* const console = new Console(std::cin, StandardOutput{}, std::cerr);
  return *console;
}

}  // namespace offline::external::attest::client
