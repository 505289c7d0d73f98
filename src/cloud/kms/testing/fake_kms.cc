/*
 * Runs the Python key-management service as a child process, reads back what it logged, and makes
 * the keys and ciphertexts that tests feed it. Start creates a folder, launches the server with
 * the shared test certificate and waits for its port; address() and Calls() then work from that
 * port and from the log in the folder. The key helpers run the openssl command and record a test
 * failure instead of returning an error.
 */
#include "cloud/kms/testing/fake_kms.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/env.h"
#include "base/format.h"
#include "base/os/file.h"
#include "base/testutil/child.h"
#include "cloud/testing/local_ca.h"
#include "testing/e2e/child.h"

namespace cloud::kms::testing {

// Keeps repeated values in logged order and gives an empty list for an absent key. Case counts in
// the comparison, and gRPC sends metadata keys in lower case.
std::vector<std::string> LoggedCall::Values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::vector<std::string> FakeKMSCommand() {
  return {"/usr/bin/python3", std::string(HALVANE_SOURCE_DIR) + "/testing/cloud/kms_server.py", "--pb",
          HALVANE_KMS_PYTHON_DIR};
}

base::Result<std::unique_ptr<FakeKMS>> FakeKMS::Start(std::vector<std::string> args) {
  // Takes ownership of the folder and the child as each comes into being, so an early return
  // cleans up through the destructor.
  std::unique_ptr<FakeKMS> kms(new FakeKMS());
  const base::Result<std::string> dir = base::os::MakeTempDir("/tmp/halvane-kms-");
  if (!dir) return base::Fail(base::Errorf("temporary folder: %v", dir.error()));
  kms->dir_ = *dir;
  const cloud::testing::LocalCA& ca = cloud::testing::TestCA();
  std::vector<std::string> argv = FakeKMSCommand();
  argv.insert(argv.end(), {"--log", kms->dir_ + "/calls.log", "--tls-cert", ca.server_cert, "--tls-key", ca.server_key});
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  kms->child_ = std::move(*child);
  // Waiting for this line also keeps a test from dialling before the server has reported its port.
  auto line = kms->child_->AwaitLine(std::chrono::seconds(30));
  if (!line) return base::Fail(base::Errorf("kms_server.py did not start: %w", line.error()));
  // atoi gives 0 for text that is no number, which the next check turns into an error.
  kms->port_ = std::atoi(line->c_str());
  if (kms->port_ <= 0) return base::Fail(base::Error(base::Sprintf("kms_server.py printed %q, not a port", *line)));
  return kms;
}

FakeKMS::~FakeKMS() {
  // The child goes first, because it writes its log into the folder removed below. The error_code
  // form of remove_all reports failures without throwing, as suits a destructor.
  child_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeKMS::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<LoggedCall> FakeKMS::Calls() const {
  std::vector<LoggedCall> out;
  // Reads from the start on each call. A log that does not exist yet yields no lines, and so an
  // empty list.
  std::ifstream in(dir_ + "/calls.log");
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line still being written
    LoggedCall call;
    call.name = j.value("name", "");
    call.ciphertext = j.value("ciphertext", "");
    // The metadata is a list of pairs rather than an object, so a key sent twice is kept twice.
    for (const auto& kv : j["metadata"]) call.metadata.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
    // Stays empty unless the log holds a number, which is how tests recognise a call without a
    // deadline.
    if (j["time_remaining"].is_number()) call.time_remaining = j["time_remaining"].get<double>();
    call.jwt_header = j["jwt_header"];
    call.jwt_claims = j["jwt_claims"];
    call.outcome = j.value("outcome", "");
    out.push_back(std::move(call));
  }
  return out;
}

RSAKeyFiles MakeRSAKey(const std::string& dir, const std::string& stem) {
  RSAKeyFiles key{.private_pem = dir + "/" + stem + ".pem", .public_pem = dir + "/" + stem + ".pub.pem"};
  // The order matters: the second command reads the private key that the first one wrote.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key.private_pem},
           {"openssl", "pkey", "-in", key.private_pem, "-pubout", "-out", key.public_pem}}) {
    const base::testutil::ChildRun run = base::testutil::RunChild(argv);
    if (run.exit_code != 0) ADD_FAILURE() << argv[1] << ": " << run.err;
  }
  return key;
}

// Encrypts with RSA-OAEP, using SHA-256 for both digests. A 2048-bit key leaves room for at most
// 256 - 2*32 - 2 = 190 bytes of plaintext. The result is openssl's raw output, not base64.
std::string WrapForKey(const RSAKeyFiles& key, const std::string& plaintext) {
  // The name follows from the key's path, so wrappings under one key have to run one after
  // another.
  const std::string in = key.public_pem + ".in";
  std::ofstream(in, std::ios::binary) << plaintext;
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", key.public_pem, "-pkeyopt", "rsa_padding_mode:oaep",
       "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", in});
  std::filesystem::remove(in);
  if (run.exit_code != 0) ADD_FAILURE() << "pkeyutl: " << run.err;
  return run.out;
}

// gRPC loads its default roots once per process, so this has to run before the first TLS channel
// is made.
void TrustTestCAByDefault() { base::SetEnv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", cloud::testing::TestCA().ca_cert); }

}  // namespace cloud::kms::testing
