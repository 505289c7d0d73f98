#include "cloud/testing/external_peers.h"

#include <chrono>
#include <cstdlib>

#include "base/format.h"
#include "cloud/testing/local_ca.h"

namespace cloud::testing {
namespace {

// Starts `argv` and waits for s_server's "ACCEPT 127.0.0.1:<port>".
base::Result<ExternalPeer> StartAccepting(const std::vector<std::string>& argv) {
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  ExternalPeer peer;
  peer.child = std::move(*child);
  // "ACCEPT 127.0.0.1:<port>" once it listens.
  while (true) {
    auto line = peer.child->AwaitLine(std::chrono::seconds(30));
    if (!line) return base::Fail(base::Errorf("s_server did not start: %w", line.error()));
    if (line->starts_with("ACCEPT ")) {
      peer.port = std::atoi(line->substr(line->rfind(':') + 1).c_str());
      return peer;
    }
  }
}

// s_server on the TestCA server certificate.
std::vector<std::string> SServerArgs() {
  const LocalCA& ca = TestCA();
  return {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", ca.server_cert,
          "-key", ca.server_key, "-CAfile", ca.ca_cert};
}

}  // namespace

base::Result<ExternalPeer> StartSServer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = SServerArgs();
  argv.push_back("-www");
  argv.insert(argv.end(), args.begin(), args.end());
  return StartAccepting(argv);
}

base::Result<ExternalPeer> StartEchoSServer(const std::vector<std::string>& args) {
  // A shell keeps s_server's input open: the pipe's writer lives as long as the group.
  std::string command = "sleep 86400 | exec";
  std::vector<std::string> argv = SServerArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& arg : argv) command += " '" + arg + "'";
  // Its errors ("ERROR" and the reason) go to standard error: merged, they keep their place.
  return StartAccepting({"/bin/sh", "-c", command + " 2>&1"});
}

}  // namespace cloud::testing
