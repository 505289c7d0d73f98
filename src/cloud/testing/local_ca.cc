/*
 * Makes the test certificates by running the openssl tool in a temporary folder. The helpers find
 * each other's output by name: NewRoot writes <name>.key and <name>.pem, which NewLeaf reads to
 * sign, so a root must exist before its leaves. TestCA runs Make on its first call and registers
 * the folder's removal at exit; IssueTestCertificate later adds leaves to the same folder. The
 * tool steps return no status, since a failing one ends the process through Die.
 */
#include "cloud/testing/local_ca.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/os/file.h"
#include "testing/e2e/child.h"

namespace cloud::testing {
namespace {

// Being noreturn, it lets callers use a result right after checking it. abort runs no atexit
// handlers, so the files made so far stay on disk.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "cloud::testing::TestCA: %s\n", why.c_str());
  std::abort();
}

void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  auto child = e2e::Child::Start(args, "");
  if (!child) Die(child.error().message());
  // Waiting for the exit means the output files are complete before the next command reads them.
  auto out = (*child)->Wait(std::chrono::seconds(60));
  if (!out) Die(out.error().message());
  // args[0] is now the program path, so args[1] is the subcommand, as in "genpkey failed: ...".
  if (out->status != 0) Die(args[1] + " failed: " + out->err);
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before openssl
// opens the file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void NewKey(const std::string& path) {
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
}

// A self-signed certificate. CA:TRUE and keyCertSign are what let verifiers accept it as the
// issuer of the leaves.
void NewRoot(const std::string& dir, const std::string& name, const std::string& cn) {
  NewKey(dir + "/" + name + ".key");
  Openssl({"req", "-x509", "-new", "-key", dir + "/" + name + ".key", "-subj", "/CN=" + cn, "-days", "3650", "-out",
           dir + "/" + name + ".pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

void NewKeyOf(const std::string& path, const std::string& algorithm) {
  if (algorithm == "EC") {
    NewKey(path);
  } else if (algorithm == "RSA") {
    Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path});
  } else if (algorithm == "ED25519") {
    Openssl({"genpkey", "-algorithm", "ED25519", "-out", path});
  } else if (algorithm == "DSA") {
    // DSA keys need domain parameters first, so these go to a file of their own and the key is
    // generated from it.
    Openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-out", path + ".param"});
    Openssl({"genpkey", "-paramfile", path + ".param", "-out", path});
  } else {
    Die("no key algorithm " + algorithm);
  }
}

// Works in three steps: a key, a signing request for it, then the certificate signed by `ca`.
// `extensions` is the text of an openssl extension file, one setting per line.
void NewLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& cn,
             const std::string& extensions, const std::string& algorithm = "EC") {
  const std::string key = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
  NewKeyOf(key, algorithm);
  WriteFile(ext, extensions);
  Openssl({"req", "-new", "-key", key, "-subj", "/CN=" + cn, "-out", csr});
  // The extensions are given here because signing a request does not copy them from it by default.
  // -CAcreateserial keeps the next serial number in a file beside the CA, which all leaves of that
  // CA share.
  Openssl({"x509", "-req", "-in", csr, "-CA", dir + "/" + ca + ".pem", "-CAkey", dir + "/" + ca + ".key",
           "-CAcreateserial", "-days", "3650", "-extfile", ext, "-out", dir + "/" + name + ".pem"});
}

LocalCA Make() {
  const base::Result<std::string> dir = base::os::MakeTempDir("/tmp/halvane-test-ca-");
  if (!dir) Die("temporary folder: " + dir.error().message());
  LocalCA ca;
  ca.dir = *dir;
  const std::string& d = ca.dir;
  // Clients that connect by address match it against the IP entries, not the common name.
  const std::string server_ext =
      "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n";
  NewRoot(d, "ca", "Halvane Test Root");
  NewLeaf(d, "ca", "server", "localhost", server_ext);
  NewLeaf(d, "ca", "client", "halvane-test-client",
          "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n");
  // This server certificate has the same names and extensions as the first, so only its issuer
  // sets it apart.
  NewRoot(d, "other", "Unrelated Test Root");
  NewLeaf(d, "other", "other-server", "localhost", server_ext);
  ca.ca_cert = d + "/ca.pem";
  ca.server_cert = d + "/server.pem";
  ca.server_key = d + "/server.key";
  ca.client_cert = d + "/client.pem";
  ca.client_key = d + "/client.key";
  ca.other_ca_cert = d + "/other.pem";
  ca.other_server_cert = d + "/other-server.pem";
  ca.other_server_key = d + "/other-server.key";
  ca.ca_pem = Slurp(ca.ca_cert);
  ca.client_cert_pem = Slurp(ca.client_cert);
  ca.client_key_pem = Slurp(ca.client_key);
  ca.other_ca_pem = Slurp(ca.other_ca_cert);
  return ca;
}

// The folder to remove at exit, and the process that made it (a forked child that exits
// normally runs the same handlers).
const std::string* made_dir = nullptr;
pid_t made_by = 0;

void RemoveFolder() {
  if (made_dir == nullptr || getpid() != made_by) return;
  std::error_code ec;
  std::filesystem::remove_all(*made_dir, ec);
}

}  // namespace

IssuedCertificate IssueTestCertificate(const std::string& algorithm, const std::string& cn, bool server) {
  static std::mutex mu;
  static int serial = 0;
  const LocalCA& ca = TestCA();
  // Held across the openssl runs as well as the counter, because concurrent signings would share
  // the CA's serial file.
  std::lock_guard lock(mu);
  // The names run "issued-1", "issued-2" and so on, so they never overwrite the files from Make or
  // each other's.
  const std::string name = "issued-" + std::to_string(++serial);
  NewLeaf(ca.dir, "ca", name, cn,
          server ? "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                 : "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n",
          algorithm);
  IssuedCertificate out;
  out.cert = ca.dir + "/" + name + ".pem";
  out.key = ca.dir + "/" + name + ".key";
  out.cert_pem = Slurp(out.cert);
  out.key_pem = Slurp(out.key);
  return out;
}

const LocalCA& TestCA() {
  // Initialization of a local static runs once even when several threads call first. The object is
  // never deleted, so references to it and made_dir stay valid while exit handlers run.
  static const LocalCA* const ca = [] {
    auto* made = new LocalCA(Make());
    made_dir = &made->dir;
    made_by = getpid();
    // Registered last, when both variables the handler reads are set.
    std::atexit(RemoveFolder);
    return made;
  }();
  return *ca;
}

}  // namespace cloud::testing
