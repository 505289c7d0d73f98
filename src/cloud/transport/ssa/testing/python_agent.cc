/*
 * Runs a Python agent as a child process and talks to it through a temporary folder and its
 * output. Start writes the JSON script into the folder, launches the child and takes the port from
 * the first line it prints. The child logs requests to a file in the same folder, which is read
 * again from the beginning whenever a test asks for them.
 */
#include "cloud/transport/ssa/testing/python_agent.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/base64/base64.h"
#include "base/format.h"
#include "base/os/file.h"
#include "testing/e2e/child.h"

namespace cloud::transport::ssa::testing {

// Any early return after this point destroys the half-built agent, whose destructor stops the
// child and removes the folder.
base::Result<std::unique_ptr<PythonAgent>> PythonAgent::Start(const nlohmann::json& script) {
  std::unique_ptr<PythonAgent> agent(new PythonAgent());
  const base::Result<std::string> dir = base::os::MakeTempDir("/tmp/halvane-ssa-agent-");
  if (!dir) return base::Fail(base::Errorf("temporary folder: %v", dir.error()));
  agent->dir_ = *dir;
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before the child starts.
  std::ofstream(agent->dir_ + "/script.json") << script.dump();
  auto child = e2e::Child::Start({"/usr/bin/python3", std::string(HALVANE_SOURCE_DIR) + "/testing/cloud/ssa_v2_agent.py",
                                  "--config", agent->dir_ + "/script.json", "--log", agent->dir_ + "/requests.log",
                                  "--pb", HALVANE_SSA_PYTHON_DIR},
                                 "");
  if (!child) return base::Fail(child.error());
  agent->child_ = std::move(*child);
  auto line = agent->child_->AwaitLine(std::chrono::seconds(30));
  if (!line) return base::Fail(base::Errorf("ssa_v2_agent.py did not start: %w", line.error()));
  // atoi gives 0 for text that does not start with a number, so an error message printed in place
  // of a port is caught by the check below.
  agent->port_ = std::atoi(line->c_str());
  if (agent->port_ <= 0) return base::Fail(base::Error(base::Sprintf("ssa_v2_agent.py printed %q, not a port", *line)));
  return agent;
}

PythonAgent::~PythonAgent() {
  // The child goes first so that it cannot write into the folder while it is being removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  child_.reset();  // kills the group and reaps it
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PythonAgent::address() const { return "127.0.0.1:" + std::to_string(port_); }

base::Result<std::shared_ptr<stream::SSAStream>> PythonAgent::OpenStream() const {
  auto ctx = base::WithTimeout(base::Background(), std::chrono::seconds(20)).first;
  auto stream = stream::CreateStream(ctx, address(), nullptr, nullptr);
  if (!stream) return base::Fail(stream.error());
  return std::shared_ptr<stream::SSAStream>(std::move(*stream));
}

std::vector<std::string> PythonAgent::Wires() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ + "/requests.log");
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.contains("wire")) continue;  // a line still being written
    // Entries that do not decode are dropped without leaving a gap, so an index counts decoded
    // requests and not log lines.
    auto wire = base::base64::Decode(j["wire"].get<std::string>());
    if (wire) out.emplace_back(wire->begin(), wire->end());
  }
  return out;
}

// Adds one message per wire entry, so positions match those of the Wires() call it makes.
std::vector<::ssa::proto::v2::SessionReq> PythonAgent::Requests() const {
  std::vector<::ssa::proto::v2::SessionReq> out;
  for (const std::string& wire : Wires()) out.emplace_back().ParseFromString(wire);
  return out;
}

}  // namespace cloud::transport::ssa::testing
