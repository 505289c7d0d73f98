#include "offline/external/attest/client/console.h"

#include <iostream>

namespace offline::external::attest::client {

void Console::Print(std::string_view text) { out_ << text << std::flush; }

bool Console::ReadLine(std::string& line) { return static_cast<bool>(std::getline(in_, line)); }

Console& Console::Standard() {
  static auto* const console = new Console(std::cin, std::cout);
  return *console;
}

}  // namespace offline::external::attest::client
