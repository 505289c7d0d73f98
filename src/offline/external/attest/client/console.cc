#include "offline/external/attest/client/console.h"

#include <iostream>
#include <string>

#include "offline/external/attest/client/printable.h"

namespace offline::external::attest::client {

void Console::Print(std::string_view text) { out_ << text << std::flush; }

void Console::Line(std::string_view text) { Print(Printable(text) + '\n'); }

bool Console::ReadLine(std::string& line) { return static_cast<bool>(std::getline(in_, line)); }

Console& Console::Standard() {
  static auto* const console = new Console(std::cin, std::cout);
  return *console;
}

}  // namespace offline::external::attest::client
