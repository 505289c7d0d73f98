// The child of the process tests (process_test.cc). argv[1] says what it does:
//   args A...          prints each argument as "[A]" on a line of its own
//   env                prints its environment, one "NAME=value" a line
//   getenv NAME...     prints each variable as base::LookupEnv reads it: "NAME=value", or
//                      "NAME unset"
//   cwd                prints its working directory
//   echo               copies its standard input to its standard output, then "done" to error
//   lines              answers each line L of its standard input with "got L" at once; exits 7
//   write N M          writes N bytes "o" to standard output and M bytes "e" to standard error
//   writes A...        writes each argument to standard output in a system call of its own (an
//                      empty one is a write of 0 bytes), 50 ms apart; exits 1 when one fails
//   exit N             exits with status N, reading nothing
//   sleep              sleeps for 1000 seconds
//   grandchild FILE    starts a sleeping grandchild bound to it, puts "<its id> <grandchild's id>"
//                      into FILE (whole, by renaming), then sleeps; with FILE "-" it prints them
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/os/args.h"
#include "base/os/process.h"
#include "base/os/testdata/grandchild.h"

namespace td = base::os::testdata;

int main(int argc, char** argv) {
  td::UseBinaryStandardStreams();
  const std::vector<std::string> args = base::os::ProcessArguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) std::cout << "[" << args[i] << "]\n";
  } else if (mode == "env") {
    for (const std::string& entry : base::os::Environ()) std::cout << entry << "\n";
  } else if (mode == "getenv") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::optional<std::string> value = base::LookupEnv(args[i].c_str());
      std::cout << args[i] << (value ? "=" + *value : " unset") << "\n";
    }
  } else if (mode == "cwd") {
    std::cout << std::filesystem::current_path().string() << "\n";
  } else if (mode == "echo") {
    std::cout << std::cin.rdbuf() << std::flush;
    std::cerr << "done";
  } else if (mode == "lines") {
    for (std::string line; std::getline(std::cin, line);) std::cout << "got " << line << "\n" << std::flush;
    return 7;
  } else if (mode == "write" && args.size() == 4) {
    std::cout << std::string(std::stoul(args[2]), 'o') << std::flush;
    std::cerr << std::string(std::stoul(args[3]), 'e');
  } else if (mode == "writes") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (i > 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!td::WriteOnce(args[i])) return 1;
    }
  } else if (mode == "exit" && args.size() == 3) {
    std::exit(std::atoi(args[2].c_str()));
  } else if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(1000));
  } else if (mode == "grandchild" && args.size() == 3) {
    const std::int64_t grandchild = td::StartSleepingChild(args[0].c_str());
    if (grandchild < 0) return 2;
    const std::string ids = std::to_string(td::OwnPid()) + " " + std::to_string(grandchild) + "\n";
    if (args[2] == "-") {
      std::cout << ids << std::flush;
    } else {
      const std::string partial = args[2] + ".partial";
      std::ofstream(partial) << ids;
      std::filesystem::rename(partial, args[2]);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1000));
  } else {
    std::cerr << "process_test_child: unknown mode " << mode << "\n";
    return 64;
  }
  return 0;
}
