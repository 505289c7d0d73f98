// The tests' one way to run a program and see what it printed and how it ended.
//
// The program runs from an argument list (no shell), with this process's environment changed as
// asked, the given standard input, and at most two minutes before it is killed. Safe from any
// thread.
#pragma once

#include <string>
#include <vector>

namespace base::testutil {

struct ChildRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int exit_code = -1;  // -1 when a signal ended it
  std::string how;     // "" for status 0, else "exit status N" or "signal: <name>", as "signal: aborted"
};

// Runs `argv` (argv[0] a path, or a name found in PATH) with this process's environment without
// the variables named in `unset`, then the entries of `env` ("NAME=value") added. A program that
// cannot be started, or that runs past the limit, fails the calling test and gives exit_code -1.
// `input` is given on its standard input.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  const std::vector<std::string>& unset = {}, const std::string& input = "");

// The path of a program that the build puts in its bin/ folder (with ".exe" on Windows).
std::string BuiltProgram(const std::string& name);

}  // namespace base::testutil
