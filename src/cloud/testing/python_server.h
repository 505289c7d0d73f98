// PythonServer: one of the Python stdlib servers of testing/cloud/ run as a child process on
// 127.0.0.1, for peers whose exact view of the wire matters (the raw request target byte for
// byte, the header fields in the order received) or that later tests script in Python.
//
//   auto server = cloud::testing::PythonServer::Start("echo_server.py").value();
//   ... client.Get(ctx, server->URL("/b/o%2F..%2Fx")) ...
//   server->Log()[0].target == "/b/o%2F..%2Fx"
//
// The script prints its port on its first line and appends one JSON line per request to the log
// file this runner hands it (--log); TLS with "--tls-cert", "--tls-key" and the LocalCA's files.
// Destroying the runner kills the server's process group and reaps it. One thread uses a runner.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace e2e {
class Child;
}

namespace cloud::testing {

// One request as the Python server logged it.
struct LoggedRequest {
  std::string method;
  std::string target;   // the request target exactly as received
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  int client_port = 0;
};

class PythonServer {
 public:
  // Runs testing/cloud/`script` with `args` (and --log). Fails when the script does not print
  // its port within 30 seconds.
  static base::Result<std::unique_ptr<PythonServer>> Start(std::string_view script, std::vector<std::string> args = {},
                                                           bool tls = false);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by `path_and_query`.
  std::string URL(std::string_view path_and_query = "/") const;
  // The requests logged so far.
  std::vector<LoggedRequest> Log() const;

 private:
  PythonServer() = default;
  std::unique_ptr<e2e::Child> child_;
  std::string log_path_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace cloud::testing
