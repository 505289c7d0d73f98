/*
 * Runs a Python server script as a child process and reads back what it logged. Start makes the
 * log file first, passes its path to the child and takes the port from the child's first output
 * line; URL then builds addresses from that port. Requests come back through the log file alone,
 * which Log parses from the beginning on each call.
 */
#include "cloud/testing/python_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cloud/testing/local_ca.h"
#include "testing/e2e/child.h"

namespace cloud::testing {

base::Result<std::unique_ptr<PythonServer>> PythonServer::Start(std::string_view script, std::vector<std::string> args,
                                                                bool tls) {
  // Owned from the start, so each failure return below also runs the destructor, which ends a
  // started child and removes the log file.
  std::unique_ptr<PythonServer> server(new PythonServer());
  char tmpl[] = "/tmp/halvane-peer-log-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return base::Fail(base::Error("mkstemp failed"));
  close(fd);
  server->log_path_ = tmpl;
  server->tls_ = tls;
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(HALVANE_SOURCE_DIR) + "/testing/cloud/" + std::string(script),
                                   "--log", server->log_path_};
  if (tls) {
    const LocalCA& ca = TestCA();
    argv.insert(argv.end(), {"--tls-cert", ca.server_cert, "--tls-key", ca.server_key});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  server->child_ = std::move(*child);
  auto line = server->child_->AwaitLine(std::chrono::seconds(30));
  if (!line) return base::Fail(base::Errorf("%s did not start: %w", script, line.error()));
  // atoi gives 0 for text that does not begin with a number, so the check below refuses such a
  // line.
  server->port_ = std::atoi(line->c_str());
  if (server->port_ <= 0) return base::Fail(base::Error(base::Sprintf("%s printed %q, not a port", script, *line)));
  return server;
}

// The child ends before the unlink, so it cannot create the log again by its name.
PythonServer::~PythonServer() {
  child_.reset();  // kills the group and reaps it
  unlink(log_path_.c_str());
}

std::string PythonServer::URL(std::string_view path_and_query) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::vector<LoggedRequest> PythonServer::Log() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(log_path_);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) continue;  // a line still being written
    LoggedRequest r;
    r.method = j.value("method", "");
    r.target = j.value("target", "");
    r.version = j.value("version", "");
    r.body = j.value("body", "");
    r.client_port = j.value("client_port", 0);
    for (const auto& h : j.value("headers", nlohmann::json::array())) {
      // A header is kept only as a two-element array, [name, value]; repeated names stay separate
      // entries.
      if (h.is_array() && h.size() == 2) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace cloud::testing
