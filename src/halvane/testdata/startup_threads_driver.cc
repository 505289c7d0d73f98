// Runs the tool's start-up, then prints what it left running and what the connection monitor
// answers: one "thread <name>" line for each thread of the process, "add entry" or "add none"
// for an Add on the process-wide map, and "label <local label>". Background threads name
// themselves as they start, so the listing waits (30 s at most) until a thread carries each name
// given as an argument. Used by startup_threads_test.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/exit.h"
#include "halvane/start.h"
#include "rpc/observability/monitor/netmon/netmon.h"

namespace {

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  halvane::Start(argc, argv);
  namespace netmon = rpc::observability::monitor::netmon;
  const std::vector<std::string> awaited(argv + 1, argv + argc);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> names = ThreadNames();
  while (std::chrono::steady_clock::now() < give_up &&
         !std::all_of(awaited.begin(), awaited.end(), [&](const std::string& name) {
           return std::find(names.begin(), names.end(), name) != names.end();
         })) {
    std::this_thread::yield();
    names = ThreadNames();
  }
  for (const std::string& name : names) std::cout << "thread " << name << "\n";
  const netmon::EntryPtr entry = netmon::Default().Add("tcp", 40000, 443, {}, netmon::Mode::kClient);
  std::cout << "add " << (entry ? "entry" : "none") << "\n";
  std::cout << "label " << netmon::LocalLabel() << "\n";
  base::Exit(0);
}
