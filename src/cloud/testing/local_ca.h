// LocalCA: a certificate authority for TLS tests, made with the `openssl` tool in a temporary
// folder the first time a test asks for it (once per test process) and removed at exit. EC P-256
// keys; every file is PEM.
//
//   const cloud::testing::LocalCA& ca = cloud::testing::TestCA();
//   transport_options.root_cas_pem = ca.ca_pem;     // trust this CA only
//   server started with ca.server_cert / ca.server_key (valid for 127.0.0.1, ::1, localhost)
//   client presents ca.client_cert / ca.client_key (CN "halvane-test-client")
//   ca.other_server_cert is a server certificate from an unrelated CA (other_ca_cert)
//   IssueTestCertificate("RSA", "cn") issues a further certificate for a fresh key of a given type
//
// Thread-safe: made once under a lock, immutable afterwards. A failure to make it ends the
// test process with the tool's output, since no TLS test can run without it.
#pragma once

#include <string>

namespace cloud::testing {

struct LocalCA {
  std::string dir;
  // Paths.
  std::string ca_cert, server_cert, server_key, client_cert, client_key;
  std::string other_ca_cert, other_server_cert, other_server_key;
  // Contents.
  std::string ca_pem, client_cert_pem, client_key_pem, other_ca_pem;
};

const LocalCA& TestCA();

// A fresh key of `algorithm` ("EC" for P-256, "RSA" for 2048 bits, "ED25519", "DSA") and a
// certificate for it issued by TestCA() with the common name `cn`, for TLS client use or, with
// `server`, for a server at 127.0.0.1, ::1 and localhost. Files in TestCA().dir. Thread-safe.
struct IssuedCertificate {
  std::string cert, key;          // paths
  std::string cert_pem, key_pem;  // contents
};
IssuedCertificate IssueTestCertificate(const std::string& algorithm, const std::string& cn, bool server = false);

}  // namespace cloud::testing
