// Real TLS peers run as child processes on 127.0.0.1, both with the LocalCA's server certificate:
// nghttpd (nghttp2's HTTP/2-only server, serving the files of a folder) and `openssl s_server
// -www` (which answers with a page describing the session, the client's certificate included).
//
//   auto h2 = cloud::testing::StartNghttpd(folder).value();   // h2->URL("/file.txt")
//   auto tls = cloud::testing::StartSServer({"-Verify", "1"}).value();
//
// Destroying the peer kills its process group and reaps it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "testing/e2e/child.h"

namespace cloud::testing {

struct ExternalPeer {
  std::unique_ptr<e2e::Child> child;
  int port = 0;
  std::string URL(std::string_view path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
};

// nghttpd serving `docroot`; fails when it is not listening within 30 seconds.
base::Result<ExternalPeer> StartNghttpd(const std::string& docroot);
// openssl s_server -www with `args` added (for example {"-Verify", "1"}).
base::Result<ExternalPeer> StartSServer(const std::vector<std::string>& args);
// openssl s_server in its echo mode with `args` added: for each connection it writes the session's
// details (the client's "subject=", "CIPHER is ...", or "ERROR" and the reason) and then the
// application data it receives to its standard output, merged with its standard error, which
// peer.child->AwaitLine reads. Its standard input stays open (its end would stop it).
base::Result<ExternalPeer> StartEchoSServer(const std::vector<std::string>& args);

}  // namespace cloud::testing
