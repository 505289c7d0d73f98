/*
 * Builds a throwaway cloud for one activation run and takes it down again. Start works in
 * dependency order: key files come first, then the servers that are given those keys or their
 * paths, then the credentials and configuration files, which need the running servers' URLs, and
 * last the process environment. Each step returns early on error, and the half-built object's
 * destructor then clears up whatever exists. After Start, the object store can still be changed
 * through PutObject and StoreFaults, which both go through Control over HTTPS. TrustingTestCA
 * depends on files that Start writes only when system_roots is set.
 */
#include "testing/e2e/local_cloud.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/kms/testing/fake_kms.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/python_server.h"
#include "cloud/testing/scoped_env.h"
#include "testing/e2e/child.h"

namespace e2e {
namespace {

namespace http = cloud::platform::http;
using json = nlohmann::json;

// The system's CA bundle and gRPC's default roots file, which TrustingTestCA shows with the test
// CA added.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kGRPCRoots[] = "/usr/share/grpc/roots.pem";

// Runs one openssl command to its end, waiting up to 60 seconds. A failed start, a failed wait and
// a nonzero exit status all come back as an error.
base::Error Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  auto child = Child::Start(args, "");
  if (!child) return child.error();
  auto out = (*child)->Wait(std::chrono::seconds(60));
  if (!out) return out.error();
  // The program path was inserted at the front, so args[1] is the subcommand, such as "rand" or
  // "genpkey".
  if (out->status != 0) return base::Errorf("openssl %s failed: %s", args[1], out->err);
  return base::Error();
}

base::Result<std::string> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("cannot open %q", path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. A failed open needs no check of its own: it leaves the stream
// in a failed state, which the last line reports. The flush comes before the test so that an error
// in writing buffered bytes is seen here and not lost in the destructor.
base::Error WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.flush() ? base::Error() : base::Errorf("cannot write %q", path);
}

base::Result<base::Bytes> SlurpBytes(const std::string& path) {
  base::Result<std::string> text = Slurp(path);
  if (!text) return base::Fail(text.error());
  return base::Bytes(text->begin(), text->end());
}

// A fresh 32-byte key in `dir`/`name` and the same wrapped under the public key `pub`.
base::Error NewWrappedKey(const std::string& dir, const std::string& name, const std::string& pub) {
  const std::string clear = dir + "/" + name + ".key";
  if (base::Error err = Openssl({"rand", "-out", clear, "32"})) return err;
  // OAEP with SHA-256 under a 2048-bit key takes at most 256 - 2*32 - 2 = 190 bytes, so the
  // 32-byte key fits in one operation, and the wrapped file is 256 bytes long. Both files stay in
  // the folder for Start to read back.
  return Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt",
                  "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", clear, "-out",
                  dir + "/" + name + ".wrapped"});
}

// Writes the private key to `key` first, since the public half in `pub` is derived from that file.
base::Error NewRSAKey(const std::string& key, const std::string& pub) {
  if (base::Error err = Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key})) {
    return err;
  }
  return Openssl({"pkey", "-in", key, "-pubout", "-out", pub});
}

// Two lower-case digits per byte, high half first: 0xa7 gives 10 and 7, so "a7". A 32-byte key
// becomes 64 characters.
std::string Hex(const base::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

base::Result<std::unique_ptr<LocalCloud>> LocalCloud::Start(const LocalCloudOptions& options) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<LocalCloud> cloud(new LocalCloud());
  std::string tmpl = (std::filesystem::temp_directory_path() / "localcloud-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the mutable string. dir_ is set only once this has
  // succeeded, so after a failure the destructor finds it empty and removes nothing.
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(base::Error("mkdtemp failed"));
  cloud->dir_ = tmpl;
  const std::string& dir = cloud->dir_;
  std::error_code ec;
  std::filesystem::create_directory(dir + "/home", ec);
  if (ec) return base::Fail(base::Errorf("cannot make %s/home: %s", dir, ec.message()));

  // The wrapping key and the two keys wrapped under it.
  cloud->wrapping_key_path_ = dir + "/wrapping.pem";
  if (base::Error err = NewRSAKey(cloud->wrapping_key_path_, dir + "/wrapping.pub")) return base::Fail(err);
  for (const char* name : {"gocryptfs", "dmcrypt"}) {
    if (base::Error err = NewWrappedKey(dir, name, dir + "/wrapping.pub")) return base::Fail(err);
  }
  // The order matters, as the entries are picked by index below: 0 and 1 are the clear keys, 2 and
  // 3 the wrapped ones, with gocryptfs before dmcrypt in each pair.
  base::Result<base::Bytes> parts[4] = {SlurpBytes(dir + "/gocryptfs.key"), SlurpBytes(dir + "/dmcrypt.key"),
                                        SlurpBytes(dir + "/gocryptfs.wrapped"), SlurpBytes(dir + "/dmcrypt.wrapped")};
  for (const auto& part : parts) {
    if (!part) return base::Fail(part.error());
  }
  cloud->gocryptfs_key_ = *parts[0];
  cloud->dmcrypt_key_ = *parts[1];
  cloud->wrapped_gocryptfs_key_ = *parts[2];
  cloud->wrapped_dmcrypt_key_ = *parts[3];

  // The token server, with what it checks the account's grant against.
  std::vector<std::string> token_args = {"--access-token", std::string(kAccessToken)};
  if (options.refuse_grants) token_args.push_back("--refuse");
  if (options.echo_secrets) token_args.push_back("--echo");
  if (options.stall_token_server) token_args.push_back("--stall");
  // The account's key pair is split: the token server, and later the key-management service, get
  // the public half, while the private half goes into the credentials file.
  if (options.account == LocalCloudOptions::Account::kServiceAccount) {
    if (base::Error err = NewRSAKey(dir + "/account.pem", dir + "/account.pub")) return base::Fail(err);
    token_args.insert(token_args.end(), {"--public-key", dir + "/account.pub"});
  } else {
    // These three values must stay equal to those in the authorized_user credentials written
    // further down.
    token_args.insert(token_args.end(), {"--client-id", "e2e-client.apps.invalid", "--client-secret", "e2e-secret",
                                         "--refresh-token", "e2e-refresh-token"});
  }
  auto token_server = cloud::testing::PythonServer::Start("token_server.py", token_args, /*tls=*/true);
  if (!token_server) return base::Fail(token_server.error());
  cloud->token_server_ = std::move(*token_server);

  auto store = cloud::testing::PythonServer::Start("object_store.py", {"--token", std::string(kAccessToken)},
                                                   /*tls=*/true);
  if (!store) return base::Fail(store.error());
  cloud->store_ = std::move(*store);
  const std::string prefix(kPrefix);
  if (options.store_gocryptfs_key) {
    // The upload is a request to the store, so store_ has to be set and running by now.
    if (base::Error err = cloud->PutObject(prefix + "gocryptfs_encrypted_export_key", cloud->wrapped_gocryptfs_key_)) {
      return base::Fail(err);
    }
  }
  if (base::Error err = cloud->PutObject(prefix + "dmcrypt_encrypted_export_key", cloud->wrapped_dmcrypt_key_)) {
    return base::Fail(err);
  }

  // The argument has the form name=path and hands the server the private wrapping key, which it
  // needs to unwrap.
  std::vector<std::string> kms_args = {"--key", std::string(kKeyName) + "=" + cloud->wrapping_key_path_};
  if (options.account == LocalCloudOptions::Account::kServiceAccount) {
    kms_args.insert(kms_args.end(), {"--jwt-public-key", dir + "/account.pub"});
  } else {
    kms_args.insert(kms_args.end(), {"--expect-token", std::string(kAccessToken)});
  }
  // Each fault gets its own --fail flag, in the order the caller listed them.
  for (const std::string& fault : options.kms_faults) kms_args.insert(kms_args.end(), {"--fail", fault});
  if (options.echo_secrets) kms_args.push_back("--echo");
  if (!options.kms_cert_name.empty()) {
    const cloud::testing::LocalCA& ca = cloud::testing::TestCA();
    kms_args.insert(kms_args.end(), {"--cert-name", options.kms_cert_name, "--ca-cert", ca.ca_cert, "--ca-key",
                                     ca.dir + "/ca.key"});
  }
  if (!options.kms_truncate.empty()) kms_args.insert(kms_args.end(), {"--truncate", options.kms_truncate});
  auto kms = cloud::kms::testing::FakeKMS::Start(kms_args);
  if (!kms) return base::Fail(kms.error());
  cloud->kms_ = std::move(*kms);

  // The credentials file.
  json credentials;
  if (options.account == LocalCloudOptions::Account::kServiceAccount) {
    base::Result<std::string> pem = Slurp(dir + "/account.pem");
    if (!pem) return base::Fail(pem.error());
    credentials = {{"type", "service_account"},
                   {"project_id", "ferrovault-e2e"},
                   {"private_key_id", "e2e-account-key-1"},
                   {"private_key", *pem},
                   {"client_email", "activation@ferrovault-e2e.iam.invalid"},
                   {"client_id", "100000000000000000001"},
                   {"token_uri", cloud->token_server_->URL("/token")}};
  } else {
    // This form carries no token address; the configuration's token_url supplies it.
    credentials = {{"type", "authorized_user"},
                   {"client_id", "e2e-client.apps.invalid"},
                   {"client_secret", "e2e-secret"},
                   {"refresh_token", "e2e-refresh-token"}};
  }
  cloud->credentials_path_ = dir + "/credentials.json";
  if (base::Error err = WriteFile(cloud->credentials_path_, credentials.dump(2))) return base::Fail(err);

  // The variant's deployment: everything on loopback, the test CA the only root (or the system's
  // roots, where the test CA is added when the tool runs through TrustingTestCA).
  json config = {{"storage_endpoint", cloud->store_->URL("/storage/v1/")},
                 {"kms_endpoint", cloud->kms_->address()},
                 {"token_url", cloud->token_server_->URL("/token")},
                 {"metadata_probe_address", "127.0.0.1:" + std::to_string(cloud::testing::ClosedPort())}};
  if (options.system_roots) {
    for (const auto& [system, copy] : {std::pair{kSystemBundle, dir + "/ca-certificates.crt"},
                                       std::pair{kGRPCRoots, dir + "/grpc-roots.pem"}}) {
      base::Result<std::string> roots = Slurp(system);
      if (!roots) return base::Fail(roots.error());
      // The added newline keeps the test CA's first PEM line off the bundle's last line if that
      // does not end in one. Only copies are written here; the host's own files stay as they are.
      if (base::Error err = WriteFile(copy, *roots + "\n" + cloud::testing::TestCA().ca_pem)) return base::Fail(err);
    }
  } else {
    config["root_ca_file"] = cloud::testing::TestCA().ca_cert;
  }
  if (options.short_limits) {
    config["token_request_timeout"] = kShortTokenLimit;
    config["store_stall_timeout"] = kShortServiceLimit;
    config["kms_attempt_timeout"] = kShortServiceLimit;
  }
  cloud->config_path_ = dir + "/localcloud.json";
  if (base::Error err = WriteFile(cloud->config_path_, config.dump(2))) return base::Fail(err);

  using cloud::testing::ScopedEnv;
  // Called last, so a Start that fails earlier leaves the environment untouched, and the openssl
  // commands and servers above start under the caller's own.
  auto set = [&](const char* name, std::optional<std::string> value) {
    cloud->env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  set("FERROVAULT_LOCALCLOUD", cloud->config_path_);
  set("HALVANE_APPLICATION_CREDENTIALS", cloud->credentials_path_);
  set("HOME", dir + "/home");
  set("APPDATA", dir + "/home");
  set("HVRK_METADATA_HOST", "127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()));
  set("HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt);
  set("STORAGE_EMULATOR_HOST", std::nullopt);
  set("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", std::nullopt);
  return cloud;
}

// The environment goes first, so that it stops naming services about to stop. The folder goes
// last, after the servers that were given paths inside it. The error code keeps a failed removal
// from throwing out of the destructor.
LocalCloud::~LocalCloud() {
  env_.clear();
  token_server_.reset();
  store_.reset();
  kms_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> LocalCloud::TrustingTestCA() const {
  static constexpr char kScript[] =
      "set -e\n"
      "mount --bind \"$1\" \"$2\"\n"
      "mount --bind \"$3\" \"$4\"\n"
      "HALVANE_WINE_PREFIX=$5\n"
      "export HALVANE_WINE_PREFIX\n"
      "shift 5\n"
      "exec \"$@\"\n";
  // The "sh" fills $0, so the bundle copy is $1, its mount point $2, the gRPC pair $3 and $4, and
  // the wine prefix $5. After "shift 5", "$@" is just the program the caller appended and its
  // arguments. With "set -e", a failed mount ends the script before that program starts.
  return {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", kScript, "sh", dir_ + "/ca-certificates.crt", kSystemBundle,
          dir_ + "/grpc-roots.pem", kGRPCRoots, dir_ + "/wine-prefix"};
}

// The gocryptfs key comes first and each line ends in a newline, so two 32-byte keys give 130
// characters.
std::string LocalCloud::KeysHex() const { return Hex(gocryptfs_key_) + "\n" + Hex(dmcrypt_key_) + "\n"; }

// Posts to the store's control path, for example /_control/object. The client is shared by all
// calls and deliberately never deleted, so it has no destructor to run at process exit.
base::Error LocalCloud::Control(std::string_view what, const std::string& body) {
  static const http::Client* const client = new http::Client(std::make_shared<http::Transport>(
      http::TransportOptions{.proxy = nullptr, .root_cas_pem = cloud::testing::TestCA().ca_pem}));
  base::Result<http::Response> res =
      client->Post(base::Background(), store_->URL("/_control/" + std::string(what)), "application/json", body);
  if (!res) return res.error();
  (void)http::ReadAll(*res->body);
  (void)res->body->Close();
  // The body is read and closed before this check and its errors are ignored; the status alone
  // decides, and anything but 200 is a failure.
  if (res->status_code != 200) return base::Errorf("the store answered %d to %s", res->status_code, what);
  return base::Error();
}

base::Error LocalCloud::PutObject(std::string_view name, base::ByteView data) {
  // Base64 is needed because wrapped keys are arbitrary bytes, and dump() throws on strings that
  // are not valid UTF-8.
  const json doc = {{"bucket", kBucket}, {"name", name}, {"data_base64", base::base64::Encode(data)}};
  return Control("object", doc.dump());
}

// The text is passed on unparsed, so malformed JSON is not caught on this side.
base::Error LocalCloud::StoreFaults(std::string_view faults_json) { return Control("faults", std::string(faults_json)); }

}  // namespace e2e
