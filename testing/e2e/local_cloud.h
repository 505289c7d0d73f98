// LocalCloud: the cloud services of an activation run, on loopback. It makes, in a temporary
// folder, two clear data-encryption keys (`openssl rand 32`), an RSA wrapping key and both clear
// keys wrapped under it (`openssl pkeyutl`, OAEP with SHA-256), a credentials file, and starts:
//   - the token server (testing/cloud/token_server.py, HTTPS), which answers the account's
//     grant with kAccessToken, or refuses every grant;
//   - the object store (testing/cloud/object_store.py, HTTPS), holding both wrapped keys under
//     kBucket/kPrefix and taking only "Bearer <kAccessToken>";
//   - the key-management service (testing/cloud/kms_server.py, gRPC over TLS), unwrapping for
//     kKeyName only, for calls that carry the account's own JWT (service account) or
//     kAccessToken (authorized user).
// The servers use the cloud test kit's CA (server names 127.0.0.1 and localhost). The file that
// FERROVAULT_LOCALCLOUD names (config_path) points the local-cloud variant of the tool at them and
// names that CA as its only root, or, with LocalCloudOptions::system_roots, names no roots.
//
// While it lives, the process environment is that of a run: FERROVAULT_LOCALCLOUD,
// HALVANE_APPLICATION_CREDENTIALS naming the credentials file, HOME and APPDATA an empty folder,
// HVRK_METADATA_HOST a closed loopback port, HALVANE_CLOUD_UNIVERSE_DOMAIN,
// STORAGE_EMULATOR_HOST and GRPC_DEFAULT_SSL_ROOTS_FILE_PATH (which would name other roots for gRPC
// than a workstation's) unset; children started meanwhile inherit it.
//
// Test code; one thread uses a LocalCloud, and one lives at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace cloud::kms::testing {
class FakeKMS;
}  // namespace cloud::kms::testing
namespace cloud::testing {
class PythonServer;
class ScopedEnv;
}  // namespace cloud::testing

namespace e2e {

struct LocalCloudOptions {
  // The kind of the credentials file: a service account (its token_uri is the token server,
  // asked with the JWT grant) or an authorized user (refreshed at the default token endpoint,
  // which the variant's file names).
  enum class Account { kServiceAccount, kAuthorizedUser };
  Account account = Account::kServiceAccount;
  // The token server refuses every grant (400 invalid_grant).
  bool refuse_grants = false;
  // The token server's refusals and the key-management service's scripted faults quote the
  // secrets of the request and end in terminal controls (token_server.py and kms_server.py
  // --echo); the store's "echo" fault does the same.
  bool echo_secrets = false;
  // The token server never answers.
  bool stall_token_server = false;
  // A DNS name that the key-management service's certificate names instead of the loopback
  // address the tool dials (kms_server.py --cert-name).
  std::string kms_cert_name = {};
  // kms_server.py's --truncate value, e.g. "1:0" for an empty first plaintext.
  std::string kms_truncate = {};
  // The store holds the wrapped file-level key (the block-device key it always holds).
  bool store_gocryptfs_key = true;
  // kms_server.py's --fail values, e.g. "PERMISSION_DENIED:1" for the first call.
  std::vector<std::string> kms_faults = {};
  // The variant's file shortens the tool's limits: each token request to kShortTokenLimit, the
  // store's read-stall time-out and each key-management attempt to kShortServiceLimit, so that a
  // run against a stalled service takes seconds, not minutes.
  bool short_limits = false;
  // The variant's file names no root_ca_file, so that the variant trusts the system's roots as
  // the shipped tool does; a run trusts the services when the tool runs through
  // LocalCloud::TrustingTestCA().
  bool system_roots = false;
};

class LocalCloud {
 public:
  static constexpr std::string_view kBucket = "ferrovault-e2e";
  static constexpr std::string_view kPrefix = "exports/job1/";
  static constexpr std::string_view kKeyName =
      "projects/ferrovault-e2e/locations/global/keyRings/appliance/cryptoKeys/dek-wrap/cryptoKeyVersions/1";
  static constexpr std::string_view kAccessToken = "e2e-access-token";
  // The short limits (LocalCloudOptions::short_limits), as the variant's file spells them. The
  // token limit is the shorter, as the tool's is, so that a stalled token server is named as such.
  static constexpr std::string_view kShortTokenLimit = "1s";
  static constexpr std::string_view kShortServiceLimit = "3s";

  static base::Result<std::unique_ptr<LocalCloud>> Start(const LocalCloudOptions& options = {});
  ~LocalCloud();
  LocalCloud(const LocalCloud&) = delete;
  LocalCloud& operator=(const LocalCloud&) = delete;

  // The clear keys, and the same in lower-case hex as the appliance records them.
  const base::Bytes& gocryptfs_key() const { return gocryptfs_key_; }
  const base::Bytes& dmcrypt_key() const { return dmcrypt_key_; }
  std::string KeysHex() const;
  // The keys wrapped under the RSA key (OAEP, SHA-256), as stored; its private key's PEM file.
  const base::Bytes& wrapped_gocryptfs_key() const { return wrapped_gocryptfs_key_; }
  const base::Bytes& wrapped_dmcrypt_key() const { return wrapped_dmcrypt_key_; }
  const std::string& wrapping_key_path() const { return wrapping_key_path_; }

  // Stores `data` as kBucket/`name` in the object store.
  base::Error PutObject(std::string_view name, base::ByteView data);
  // The faults the store's next object requests take (object_store.py's JSON list).
  base::Error StoreFaults(std::string_view faults_json);

  // The command (argv, the program to run appended) that runs a program with the test CA among the
  // system's trusted roots, as a workstation's own CA would be: in a mount namespace of its own
  // (unshare; the tests run as root) where the system's CA bundle
  // (/etc/ssl/certs/ca-certificates.crt, libcurl's roots and those wine fills a prefix's ROOT
  // store from) and gRPC's default roots file (/usr/share/grpc/roots.pem) are the host's with the
  // test CA added. A Windows tool under wine (its script, cmake/windows_tests.cmake) runs there in
  // a wine prefix of its own below dir() (HALVANE_WINE_PREFIX): wine fills the trusted roots of a
  // prefix from the bundle each of its programs sees as it starts, so in the build's shared prefix
  // another test's program would take the test CA out again, or be shown it.
  std::vector<std::string> TrustingTestCA() const;

  cloud::testing::PythonServer& token_server() const { return *token_server_; }
  cloud::testing::PythonServer& store() const { return *store_; }
  cloud::kms::testing::FakeKMS& kms() const { return *kms_; }
  const std::string& dir() const { return dir_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& credentials_path() const { return credentials_path_; }

 private:
  LocalCloud() = default;
  base::Error Control(std::string_view what, const std::string& json);

  std::string dir_;
  std::string config_path_;
  std::string credentials_path_;
  std::string wrapping_key_path_;
  base::Bytes gocryptfs_key_, dmcrypt_key_;
  base::Bytes wrapped_gocryptfs_key_, wrapped_dmcrypt_key_;
  std::unique_ptr<cloud::testing::PythonServer> token_server_;
  std::unique_ptr<cloud::testing::PythonServer> store_;
  std::unique_ptr<cloud::kms::testing::FakeKMS> kms_;
  std::vector<std::unique_ptr<cloud::testing::ScopedEnv>> env_;
};

}  // namespace e2e
