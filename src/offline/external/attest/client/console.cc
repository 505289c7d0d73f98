#include "offline/external/attest/client/console.h"

#include <cerrno>
#include <iostream>
#include <tuple>

#include "offline/common/printable/printable.h"

namespace offline::external::attest::client {

Console::Console(std::istream& in, std::ostream& out) : Console(in, out, std::cerr) {}

base::Error Console::Write(std::string_view text) {
  errno = 0;
  out_ << text << std::flush;
  if (out_) return {};
  const int cause = errno;
  out_.clear();
  return base::Errorf("writing to the console: %v",
                      cause != 0 ? base::MakeSystemError(cause) : base::Error("the output refused the text"));
}

void Console::Print(std::string_view text) { std::ignore = Write(text); }

void Console::Line(std::string_view text) { Print(common::printable::Printable(text) + '\n'); }

void Console::PrintError(std::string_view text) {
  err_ << text << std::flush;
  err_.clear();  // nowhere is left to report it
}

bool Console::ReadLine(std::string& line) { return static_cast<bool>(std::getline(in_, line)); }

Console& Console::Standard() {
  static auto* const console = new Console(std::cin, std::cout, std::cerr);
  return *console;
}

}  // namespace offline::external::attest::client
