// Test support: the second-generation agent of testing/cloud/ssa_v2_agent.py (Python grpcio and
// cryptography) run as a child process on 127.0.0.1, answering from a JSON script (the keys
// are described in the script) and signing with a key it alone holds.
//
//   auto agent = PythonAgent::Start({{"client_chain", {cert_pem}}, {"key_file", key_path}}).value();
//   ... a stream to agent->address() ...
//   agent->Requests()[0].has_get_tls_configuration_req()
//
// Destroying the runner kills the agent's process group and reaps it. One thread uses a runner.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/stream/stream.h"

namespace e2e {
class Child;
}

namespace cloud::transport::ssa::testing {

class PythonAgent {
 public:
  // Fails when the agent does not print its port within 30 seconds.
  static base::Result<std::unique_ptr<PythonAgent>> Start(const nlohmann::json& script);
  ~PythonAgent();
  PythonAgent(const PythonAgent&) = delete;
  PythonAgent& operator=(const PythonAgent&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;
  // A new plaintext stream to the agent, bounded by 20 seconds of real time.
  base::Result<std::shared_ptr<stream::SSAStream>> OpenStream() const;
  // The requests received so far, in order, as they came off the wire and parsed.
  std::vector<std::string> Wires() const;
  std::vector<::ssa::proto::v2::SessionReq> Requests() const;

 private:
  PythonAgent() = default;
  std::unique_ptr<e2e::Child> child_;
  std::string dir_;
  int port_ = 0;
};

}  // namespace cloud::transport::ssa::testing
