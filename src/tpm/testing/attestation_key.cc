/*
 * Drives tpm2-tools against a software TPM to make attestation and endorsement keys, and stores
 * attestation keys as fixture files. The tools hand results to each other through files in the
 * TPM's scratch directory, named after the key kind, so later calls find keys by name.
 * ActivateCredential therefore needs CreateEndorsementKey and CreateAttestationKey to have run on
 * the same TPM, the latter with the same kind. ReadAttestationKey and WriteAttestationKey need no
 * TPM and work on a separate fixture directory.
 */
#include "tpm/testing/attestation_key.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/format.h"

namespace tpm::testing {
namespace {

// Drops the 16-bit size in front of a TPM2B file as tpm2-tools writes it.
base::Result<base::Bytes> Unsized(base::Result<base::Bytes> sized, std::string_view what) {
  if (!sized) return sized;
  if (sized->size() < 2) return base::Fail(base::Errorf("%s: file too short", what));
  // Big-endian: the bytes 01 18 give 280, so the file must be 282 bytes long.
  std::size_t n = std::size_t{(*sized)[0]} << 8 | (*sized)[1];
  // The size must cover the rest exactly; a truncated file and one with trailing bytes both fail.
  if (n != sized->size() - 2) return base::Fail(base::Errorf("%s: size field %d", what, n));
  return base::Bytes(sized->begin() + 2, sized->end());
}

std::string FilePath(const std::string& dir, KeyKind kind, std::string_view ext) {
  return (std::filesystem::path(dir) /
          base::Sprintf("ak_%s.%s", KeyKindName(kind), ext)).string();
}

base::Result<base::Bytes> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: cannot open", path));
  // Stream buffer iterators copy raw bytes, where formatted reading would skip whitespace values.
  // An empty file yields empty bytes, not an error.
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

base::Error WriteAll(const std::string& path, base::ByteView data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  // Checked only after close(), which flushes: a failed open, write or flush each leaves the
  // stream in a failed state, so this one test covers them all.
  if (!out) return base::Errorf("write %s: failed", path);
  return {};
}

}  // namespace

std::string_view KeyKindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::kRsa: return "rsa";
    case KeyKind::kEcc: return "ecc";
    case KeyKind::kRsaPss: return "rsapss";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new kind has no case.
  return "";
}

// Any kind but kEcc gets an RSA key, kRsaPss included, because the endorsement key does not depend
// on the attestation key's signing scheme.
base::Result<std::string> CreateEndorsementKey(SoftwareTpm& tpm, KeyKind kind) {
  if (base::Error err = tpm.Tool({"tpm2_createek", "-c", tpm.Path("ek.ctx"), "-G",
                                  kind == KeyKind::kEcc ? "ecc" : "rsa", "-u", tpm.Path("ek.pem"),
                                  "-f", "pem"})) {
    return base::Fail(err);
  }
  auto pem = tpm.ReadFile("ek.pem");
  if (!pem) return base::Fail(pem.error());
  return std::string(pem->begin(), pem->end());
}

base::Result<base::Bytes> ActivateCredential(SoftwareTpm& tpm, KeyKind kind,
                                             base::ByteView credential, base::ByteView secret) {
  // The file is this eight-byte header, then the credential, then the secret, both appended as
  // given with no size fields added.
  base::Bytes file = {0xBA, 0xDC, 0xC0, 0xDE, 0x00, 0x00, 0x00, 0x01};
  file.insert(file.end(), credential.begin(), credential.end());
  file.insert(file.end(), secret.begin(), secret.end());
  if (base::Error err = tpm.WriteFile("cred.blob", file)) return base::Fail(err);
  const std::string session = tpm.Path("session.ctx");
  if (base::Error err = tpm.Tool({"tpm2_startauthsession", "--policy-session", "-S", session})) {
    return base::Fail(err);
  }
  // The usual endorsement key template demands a policy that proves knowledge of the endorsement
  // hierarchy's secret, so the session must satisfy it before it can authorize the key through -P.
  // A failure is held in `err` instead of returned, so that the session is still flushed.
  base::Error err = tpm.Tool({"tpm2_policysecret", "-S", session, "-c", "e"});
  if (!err) {
    err = tpm.Tool({"tpm2_activatecredential", "-c",
                    tpm.Path("ak_" + std::string(KeyKindName(kind)) + ".ctx"), "-C",
                    tpm.Path("ek.ctx"), "-i", tpm.Path("cred.blob"), "-o", tpm.Path("secret.out"),
                    "-P", "session:" + session});
  }
  (void)tpm.Run({"tpm2_flushcontext", session});
  // The flush comes before this return on success and failure alike, as a session left loaded
  // would use up one of the TPM's few slots. Its own result is ignored so that it cannot hide
  // `err`.
  if (err) return base::Fail(err);
  return tpm.ReadFile("secret.out");
}

base::Result<AttestationKey> CreateAttestationKey(SoftwareTpm& tpm, KeyKind kind) {
  const std::string stem = "ak_" + std::string(KeyKindName(kind));
  auto p = [&](std::string_view ext) { return tpm.Path(stem + "." + std::string(ext)); };
  // The last part, null, is the symmetric algorithm: a restricted signing key must not have one.
  // `sign` below has to name the same scheme, since the key certifies its own creation with it.
  const char* scheme = kind == KeyKind::kRsa     ? "rsa2048:rsassa-sha256:null"
                       : kind == KeyKind::kRsaPss ? "rsa2048:rsapss-sha256:null"
                                                  : "ecc256:ecdsa-sha256:null";
  const char* sign = kind == KeyKind::kRsa ? "rsassa" : kind == KeyKind::kRsaPss ? "rsapss" : "ecdsa";

  // Order matters, because each step reads files of earlier ones: the primary's context is the
  // parent for create and load, load needs both halves of the key, and certifycreation needs the
  // loaded key with the creation hash and ticket.
  const std::vector<std::vector<std::string>> steps = {
      {"tpm2_createprimary", "-Q", "-C", "o", "-g", "sha256", "-G", "ecc", "-c", p("srk.ctx")},
      {"tpm2_create", "-Q", "-C", p("srk.ctx"), "-g", "sha256", "-G",
       scheme, "-a",
       "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|sign", "-u", p("tpm2b"),
       "-r", p("priv"), "--creation-data", p("tpm2b_creation"), "--creation-ticket", p("ticket"),
       "--creation-hash", p("creation_hash")},
      {"tpm2_load", "-Q", "-C", p("srk.ctx"), "-u", p("tpm2b"), "-r", p("priv"), "-c", p("ctx"),
       "-n", p("name")},
      {"tpm2_certifycreation", "-Q", "-C", p("ctx"), "-c", p("ctx"), "-d", p("creation_hash"),
       "-t", p("ticket"), "-g", "sha256", "-s", sign, "-o", p("sig"),
       "--attestation", p("attest")},
  };
  for (const auto& step : steps) {
    if (base::Error err = tpm.Tool(step)) return base::Fail(err);
  }

  AttestationKey key;
  auto pub = Unsized(tpm.ReadFile(stem + ".tpm2b"), "public area");
  if (!pub) return base::Fail(pub.error());
  key.public_area = std::move(*pub);
  // tpm2_print is told to expect a TPMT_PUBLIC, which has no size field, so the stripped bytes
  // must be on disk before it runs.
  if (base::Error err = tpm.WriteFile(stem + ".public", key.public_area)) return base::Fail(err);
  auto pem = tpm.ToolOutput({"tpm2_print", "-t", "TPMT_PUBLIC", "-f", "pem", p("public")});
  if (!pem) return base::Fail(pem.error());
  key.pem = std::move(*pem);

  auto creation = Unsized(tpm.ReadFile(stem + ".tpm2b_creation"), "creation data");
  if (!creation) return base::Fail(creation.error());
  key.creation_data = std::move(*creation);

  // These three are used as the tools wrote them, without going through Unsized; the name already
  // begins with its algorithm.
  auto name = tpm.ReadFile(stem + ".name");
  auto attest = tpm.ReadFile(stem + ".attest");
  auto sig = tpm.ReadFile(stem + ".sig");
  if (!name) return base::Fail(name.error());
  if (!attest) return base::Fail(attest.error());
  if (!sig) return base::Fail(sig.error());
  key.name = std::move(*name);
  key.attestation = std::move(*attest);
  key.signature = std::move(*sig);
  return key;
}

base::Result<AttestationKey> ReadAttestationKey(const std::string& dir, KeyKind kind) {
  AttestationKey key;
  struct File {
    std::string_view ext;
    base::Bytes* out;
  };
  // The PEM is text in the record while the table takes byte buffers, so it is read here and
  // copied over after the loop.
  base::Bytes pem;
  const File files[] = {{"public", &key.public_area}, {"name", &key.name},
                        {"pem", &pem},                {"creation", &key.creation_data},
                        {"attest", &key.attestation}, {"sig", &key.signature}};
  for (const File& f : files) {
    auto data = ReadAll(FilePath(dir, kind, f.ext));
    // One unreadable file fails the whole read; a partly filled key is not returned.
    if (!data) return base::Fail(data.error());
    *f.out = std::move(*data);
  }
  key.pem.assign(pem.begin(), pem.end());
  return key;
}

base::Error WriteAttestationKey(const std::string& dir, KeyKind kind, const AttestationKey& key) {
  const base::Bytes pem(key.pem.begin(), key.pem.end());
  // The extensions must match those in ReadAttestationKey.
  const std::pair<std::string_view, const base::Bytes*> files[] = {
      {"public", &key.public_area}, {"name", &key.name},
      {"pem", &pem},                {"creation", &key.creation_data},
      {"attest", &key.attestation}, {"sig", &key.signature}};
  for (const auto& [ext, data] : files) {
    // Stops at the first failure, leaving the files before it already replaced.
    if (base::Error err = WriteAll(FilePath(dir, kind, ext), *data)) return err;
  }
  return {};
}

}  // namespace tpm::testing
