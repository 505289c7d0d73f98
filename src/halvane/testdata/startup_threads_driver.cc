// Runs the tool's start-up, then prints what it left running and what the connection monitor
// answers: one "thread <name>" line for each thread of the process, "add entry" or "add none"
// for an Add on the process-wide map, and "label <local label>". Used by startup_threads_test.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/exit.h"
#include "halvane/start.h"
#include "rpc/observability/monitor/netmon/netmon.h"

int main(int argc, char** argv) {
  halvane::Start(argc, argv);
  namespace netmon = rpc::observability::monitor::netmon;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    std::cout << "thread " << name << "\n";
  }
  const netmon::EntryPtr entry = netmon::Default().Add("tcp", 40000, 443, {}, netmon::Mode::kClient);
  std::cout << "add " << (entry ? "entry" : "none") << "\n";
  std::cout << "label " << netmon::LocalLabel() << "\n";
  base::Exit(0);
}
