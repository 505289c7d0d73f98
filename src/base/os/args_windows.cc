// main's argv is the ANSI code page's: the command line is taken again in UTF-16. It is split here
// by the C run-time's rules rather than by CommandLineToArgvW, whose shell32.dll the tool does not
// otherwise load.
#include "base/os/args.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/os/internal/split_command_line.h"
#include "base/os/win32.h"

namespace base::os {

std::vector<std::string> ProcessArguments(int /*argc*/, char** /*argv*/) {
  return internal::SplitWindowsCommandLine(win32::Narrow(::GetCommandLineW()));
}

}  // namespace base::os
