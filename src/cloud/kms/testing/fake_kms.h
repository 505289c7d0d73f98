// Test support: the key-management service of testing/cloud/kms_server.py (Python grpcio,
// cryptography and PyJWT) run as a child process on 127.0.0.1 over TLS with the TestCA server
// certificate, and what it logged of each call.
//
//   auto kms = FakeKMS::Start({"--key", "projects/p/.../1=" + key_pem_path}).value();
//   ... a client with option::WithEndpoint(kms->address()) ...
//   kms->Calls()[0].name == "projects/p/.../1"
//
// The client trusts the TestCA through the default roots: the test process sets
// GRPC_DEFAULT_SSL_ROOTS_FILE_PATH before its first TLS channel (TrustTestCAByDefault).
// Destroying the runner kills the server's process group and reaps it. One thread uses a runner.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace e2e {
class Child;
}

namespace cloud::kms::testing {

// One call as the fake logged it.
struct LoggedCall {
  std::string name;
  std::string ciphertext;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::optional<double> time_remaining;  // seconds; none without a deadline
  nlohmann::json jwt_header, jwt_claims;
  std::string outcome;  // "OK" or the status code's name
  // The values of `key` in the order received.
  std::vector<std::string> Values(const std::string& key) const;
};

class FakeKMS {
 public:
  // Runs the fake with `args` (see the script's docstring) besides --pb, --log and the TLS
  // files. Fails when it does not print its port within 30 seconds.
  static base::Result<std::unique_ptr<FakeKMS>> Start(std::vector<std::string> args);
  ~FakeKMS();
  FakeKMS(const FakeKMS&) = delete;
  FakeKMS& operator=(const FakeKMS&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;
  std::vector<LoggedCall> Calls() const;

 private:
  FakeKMS() = default;
  std::unique_ptr<e2e::Child> child_;
  std::string dir_;
  int port_ = 0;
};

// A key version's RSA-2048 key pair, made by `openssl genpkey` in `dir`: PEM file paths.
struct RSAKeyFiles {
  std::string private_pem, public_pem;
};
RSAKeyFiles MakeRSAKey(const std::string& dir, const std::string& stem);
// `plaintext` wrapped for the public key by `openssl pkeyutl` with RSA-OAEP, SHA-256 and MGF1
// with SHA-256, as the key-management service's asymmetric keys expect. Fails the running test
// when openssl does.
std::string WrapForKey(const RSAKeyFiles& key, const std::string& plaintext);

// Points gRPC's default roots at the TestCA. REQUIRES: called before the process makes its
// first TLS channel (gRPC reads the roots once).
void TrustTestCAByDefault();

// The command line that runs the fake: python3, the script and --pb, for tests of other areas
// that start it themselves.
std::vector<std::string> FakeKMSCommand();

}  // namespace cloud::kms::testing
