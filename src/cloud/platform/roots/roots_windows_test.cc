// The Windows build's TLS clients trust the certificate store's roots, shown under wine. wine
// fills a prefix's ROOT store from the host's CA bundle each time one of its programs starts, so
// the test places its CA among the trusted roots as a workstation's own would be: in the CA
// bundle that a mount namespace of its own shows. There the shipped HTTP and gRPC paths with no
// roots named (testdata/roots_probe.cc, in a wine prefix of its own, so that the build's shared
// prefix never trusts the test's CA) accept the servers whose certificates that CA issued and
// refuse those of another CA, even when gRPC's default roots file, a path that Windows reads
// from the root of the current drive, names that other CA.
#include <gtest/gtest.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testutil/child.h"
#include "base/testutil/temp_dir.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/python_server.h"
#include "testing/e2e/child.h"

namespace cloud::platform::roots {
namespace {

using cloud::testing::TestCA;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A gRPC server on 127.0.0.1 with the certificate and key at these paths whose generic service
// is gRPC's default one: a call whose handshake succeeds is answered UNIMPLEMENTED.
class TLSServer {
 public:
  TLSServer(const std::string& cert, const std::string& key) {
    grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    tls.pem_key_cert_pairs.push_back({ReadWhole(key), ReadWhole(cert)});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~TLSServer() {
    if (server_) server_->Shutdown();
  }
  bool Listening() const { return server_ != nullptr && port_ != 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  grpc::CallbackGenericService service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// Runs the probe with `targets` in a mount namespace where the host's CA bundle is `bundle` and
// gRPC's default roots file is `grpc_roots`, under the wine that runs this test (WINELOADER, which
// wine sets in its programs' environment) in a fresh prefix at `prefix`, removed afterwards. As
// on a workstation, no GRPC_DEFAULT_SSL_ROOTS_FILE_PATH names other roots for gRPC.
base::Result<e2e::Outcome> RunProbe(const std::string& bundle, const std::string& grpc_roots, const std::string& prefix,
                                    const std::vector<std::string>& targets) {
  const char* wine = std::getenv("WINELOADER");
  if (wine == nullptr) return base::Fail(base::Error("no WINELOADER: not under wine"));
  static constexpr char kScript[] =
      "set -e\n"
      "mount --bind \"$1\" /etc/ssl/certs/ca-certificates.crt\n"
      "mount --bind \"$2\" /usr/share/grpc/roots.pem\n"
      "WINEPREFIX=$3 WINEDLLOVERRIDES='mscoree=d;mshtml=d' WINEDEBUG=-all\n"
      "export WINEPREFIX WINEDLLOVERRIDES WINEDEBUG\n"
      "unset GRPC_DEFAULT_SSL_ROOTS_FILE_PATH\n"
      "wine=$4\n"
      "shift 4\n"
      "set +e\n"
      "\"$wine\" \"$@\"\n"
      "status=$?\n"
      "\"${wine%/*}/wineserver\" -w\n"
      "rm -rf \"$WINEPREFIX\"\n"
      "exit $status\n";
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", kScript, "sh", bundle, grpc_roots,
                                   prefix, wine, base::testutil::BuiltProgram("roots_probe")};
  argv.insert(argv.end(), targets.begin(), targets.end());
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  return (*child)->Wait(std::chrono::seconds(240));
}

// The probe's lines, each without its line end (the probe's standard output is in text mode).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(SystemRootsTest, TheShippedClientsTrustTheStoresRootsAndNoOther) {
  const cloud::testing::LocalCA& ca = TestCA();
  base::testutil::TempDir dir("roots");
  ASSERT_FALSE(dir.path().empty());
  const std::string host_bundle = ReadWhole("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_NE(host_bundle.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << "the host has no CA bundle";
  const std::string bundle = dir.Write("ca-certificates.crt", host_bundle + "\n" + ca.ca_pem);
  const std::string planted = dir.Write("roots.pem", ca.other_ca_pem);

  auto https = cloud::testing::PythonServer::Start("echo_server.py", {}, /*tls=*/true);
  ASSERT_TRUE(https) << https.error().message();
  auto other_https = cloud::testing::PythonServer::Start(
      "echo_server.py", {"--tls-cert", ca.other_server_cert, "--tls-key", ca.other_server_key}, /*tls=*/true);
  ASSERT_TRUE(other_https) << other_https.error().message();
  TLSServer grpc_server(ca.server_cert, ca.server_key);
  TLSServer other_grpc_server(ca.other_server_cert, ca.other_server_key);
  ASSERT_TRUE(grpc_server.Listening() && other_grpc_server.Listening());

  const std::vector<std::string> trusted = {"https:" + (*https)->URL("/"), "grpc:" + grpc_server.Address()};
  const std::vector<std::string> refused = {"https:" + (*other_https)->URL("/"), "grpc:" + other_grpc_server.Address()};
  std::vector<std::string> targets = trusted;
  targets.insert(targets.end(), refused.begin(), refused.end());
  auto run = RunProbe(bundle, planted, dir.Path("wine-prefix"), targets);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->status, 0) << run->err;
  const std::vector<std::string> lines = Lines(run->out);
  ASSERT_EQ(lines.size(), targets.size()) << run->out << run->err;
  for (std::size_t i = 0; i < trusted.size(); ++i) EXPECT_EQ(lines[i], trusted[i] + " trusted");
  // Refused for the certificate (OpenSSL's "certificate verify failed", libcurl's "SSL
  // certificate problem"), not for want of a connection.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::string& line = lines[trusted.size() + i];
    EXPECT_TRUE(line.starts_with(refused[i] + " refused: ") && line.find("certificate") != std::string::npos) << line;
  }
}

}  // namespace
}  // namespace cloud::platform::roots
