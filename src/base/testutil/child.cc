/*
 * Builds a command from the filtered environment, runs it under a two-minute context and moves the
 * outcome into a ChildRun.
 */
#include "base/testutil/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/context.h"
#include "cloud/platform/process/process.h"

namespace base::testutil {

namespace process = cloud::platform::process;

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::vector<std::string>& unset, const std::string& input) {
  process::Command cmd;
  cmd.argv = argv;
  for (std::string& entry : process::Environ()) {
    // "HOME=/root" gives the name "HOME"; an entry without '=' is compared whole.
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(unset.begin(), unset.end(), name) == unset.end()) cmd.env.push_back(std::move(entry));
  }
  // A variable that is both inherited and in `env` appears twice here unless `unset` names it too.
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  cmd.stdin_data = input;
  cmd.max_output = 64 << 20;
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::minutes(2));
  auto ran = process::Run(ctx, cmd);
  cancel();
  ChildRun r;
  if (!ran) {
    ADD_FAILURE() << "running " << (argv.empty() ? "nothing" : argv[0]) << ": " << ran.error().message();
    // r is still untouched, so the caller sees exit_code -1 and empty texts.
    return r;
  }
  r.out = std::move(ran->stdout_data);
  r.err = std::move(ran->stderr_data);
  r.exit_code = ran->exit_code;
  r.how = ran->exit_error.message();
  return r;
}

std::string BuiltProgram(const std::string& name) {
  // The macro must be a string literal, since it is joined to "/bin/" at compile time.
  std::string path = HALVANE_BINARY_DIR "/bin/";
  path += name;
  path += HALVANE_EXECUTABLE_SUFFIX;
  return path;
}

}  // namespace base::testutil
