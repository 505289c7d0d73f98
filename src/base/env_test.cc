// The environment in UTF-8 as it enters and leaves the process, with values such as a
// workstation's user folder takes (C:\Users\José, C:\Users\山田): what a parent hands a program
// arrives whole, and what SetEnv sets reads back the same here and in the programs started after.
#include "base/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os/process.h"
#include "base/testutil/child.h"

namespace base {
namespace {

const std::vector<std::string> kValues = {"C:\\Users\\José\\AppData\\Roaming", "C:\\Users\\山田\\AppData\\Local\\Temp",
                                          "/home/𝄞/.config", "Zoë 山田 𝄞 = x"};

std::string NameOf(std::size_t i) { return "HALVANE_ENV_TEST_" + std::to_string(i); }

// What the tests' child program reads of the variables `names`, started with this process's
// environment without the variables `unset`, then `env` added.
std::string ChildReads(const std::vector<std::string>& names, const std::vector<std::string>& env = {},
                       const std::vector<std::string>& unset = {}) {
  std::vector<std::string> argv = {testutil::BuiltProgram("process_test_child"), "getenv"};
  argv.insert(argv.end(), names.begin(), names.end());
  const testutil::ChildRun run = testutil::RunChild(argv, env, unset);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

TEST(EnvTest, WhatTheParentGivesArrivesWhole) {
  std::vector<std::string> names, env;
  std::string want;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    names.push_back(NameOf(i));
    env.push_back(NameOf(i) + "=" + kValues[i]);
    want += NameOf(i) + "=" + kValues[i] + "\n";
  }
  names.insert(names.end(), {"TMP", "HALVANE_ENV_TEST_EMPTY", "HALVANE_ENV_TEST_UNSET"});
  env.insert(env.end(), {"TMP=" + kValues[1], "HALVANE_ENV_TEST_EMPTY="});
  want += "TMP=" + kValues[1] + "\nHALVANE_ENV_TEST_EMPTY=\nHALVANE_ENV_TEST_UNSET unset\n";
  EXPECT_EQ(ChildReads(names, env, names), want);
}

TEST(EnvTest, WhatSetEnvSetsReadsBackTheSameHereAndInAChild) {
  std::vector<std::string> names;
  std::string want;
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    SetEnv(NameOf(i).c_str(), kValues[i]);
    EXPECT_EQ(Getenv(NameOf(i).c_str()), kValues[i]);
    EXPECT_EQ(LookupEnv(NameOf(i).c_str()), kValues[i]);
    names.push_back(NameOf(i));
    want += NameOf(i) + "=" + kValues[i] + "\n";
  }
  // The system's own environment of the process, which the programs it starts inherit.
  const std::vector<std::string> block = os::Environ();
  for (std::size_t i = 0; i < kValues.size(); ++i) {
    const std::string prefix = NameOf(i) + "=";
    const auto entry = std::find_if(block.begin(), block.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    ASSERT_NE(entry, block.end()) << prefix;
    EXPECT_EQ(*entry, prefix + kValues[i]);
  }
  EXPECT_EQ(ChildReads(names), want);

  std::string unset;
  for (const std::string& name : names) {
    UnsetEnv(name.c_str());
    EXPECT_EQ(LookupEnv(name.c_str()), std::nullopt);
    unset += name + " unset\n";
  }
  EXPECT_EQ(ChildReads(names), unset);
}

}  // namespace
}  // namespace base
