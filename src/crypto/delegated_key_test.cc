// Delegated keys behind a software signer: real TLS handshakes in which OpenSSL's own peer checks
// the signatures the callback made, the EVP signing forms, the refusals, and the other keys of
// the process staying with their own provider.
#include "crypto/delegated_key.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <vector>

#include "crypto/keys.h"
#include "crypto/x509.h"

namespace crypto {
namespace {

// EVP_PKEY_free drops one reference, so a key also held by an SSL_CTX or a signing context
// outlives its Pkey.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtx = std::unique_ptr<SSL_CTX, CtxFree>;

// RSA and EC need a parameter (a modulus size, a curve) and so have their own calls; a kind such
// as "ED25519" or "X25519" fixes its parameters and goes to the generic keygen by name. The result
// is null if generation fails.
Pkey Generate(const char* kind) {
  if (std::string_view(kind) == "RSA") return Pkey(EVP_RSA_gen(2048));
  if (std::string_view(kind) == "EC") return Pkey(EVP_EC_gen("P-256"));
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, kind));
}

// With `der` null on entry, i2d_PUBKEY allocates the buffer itself, so the bytes are copied out
// and the buffer goes back through OPENSSL_free.
base::Bytes Spki(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  base::Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Subject and issuer are the same name, and the signature comes last because it covers every field
// set before it. `key` has to be a software key: a delegated one cannot sign X.509 objects, which
// is why the tests pass the signer's own key here and the delegated key only to the handshake.
Cert SelfSigned(EVP_PKEY* key, const char* cn) {
  Cert x(X509_new());
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  // Ed25519 hashes internally and takes no separate digest, so X509_sign must get a null one for
  // it. The call returns the signature's size, hence the check for more than zero.
  const bool ed = EVP_PKEY_is_a(key, "ED25519");
  EXPECT_GT(X509_sign(x.get(), key, ed ? nullptr : EVP_sha256()), 0);
  return x;
}

// A signer holding a software key, which records what it was asked.
struct SoftwareSigner {
  Pkey key;
  // Guards `requests` and `inputs`, since the callback may run on several threads. The tests read
  // both without it, once the signing calls have returned.
  std::mutex mu;
  std::vector<SignRequest> requests;  // input is cleared: it is valid for the call only
  // Owned copies of what was to be signed; inputs[i] belongs to requests[i].
  std::vector<base::Bytes> inputs;

  // The request is recorded before any signing, so an attempt that then fails still counts in
  // `requests`. The lock covers the recording only and is released before the key is used.
  base::Result<base::Bytes> Sign(const SignRequest& r) {
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
      // The stored view would dangle once the callback returns; its bytes are kept in `inputs`
      // instead.
      requests.back().input = {};
      inputs.emplace_back(r.input.begin(), r.input.end());
    }
    std::size_t len = 0;
    base::Bytes sig;
    // Ed25519 works on the whole message in one shot, with no digest named. The first
    // EVP_DigestSign, with a null buffer, only reports the size; the second signs.
    if (r.key_type == DelegatedKeyType::kEd25519) {
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
      if (EVP_DigestSignInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1 ||
          EVP_DigestSign(md.get(), nullptr, &len, r.input.data(), r.input.size()) != 1) {
        return base::Fail(base::Error("software ed25519 failed"));
      }
      sig.resize(len);
      if (EVP_DigestSign(md.get(), sig.data(), &len, r.input.data(), r.input.size()) != 1) {
        return base::Fail(base::Error("software ed25519 failed"));
      }
      sig.resize(len);
      return sig;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // Naming the hash tells OpenSSL that the input is already a digest of that kind; for PKCS #1
    // v1.5 it is also what puts the DigestInfo around it. `r.hash` must be set here, as it is for
    // RSA and EC requests.
    if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EvpMd(*r.hash)) != 1) {
      return base::Fail(base::Error("software sign init failed"));
    }
    // The padding goes first, because a salt length is accepted only once PSS is selected. MGF1 is
    // left unset and so follows the signing hash, which is what SignRequest asks for.
    if (r.pss && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1)) {
      return base::Fail(base::Error("software pss setup failed"));
    }
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, r.input.data(), r.input.size()) != 1) {
      return base::Fail(base::Error("software sign failed"));
    }
    sig.resize(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, r.input.data(), r.input.size()) != 1) {
      return base::Fail(base::Error("software sign failed"));
    }
    // The sizing call gives an upper bound, while a DER ECDSA signature varies in length: for
    // P-256 the bound is 72 bytes and the result is often 70 or 71. Without this cut the signature
    // would carry trailing zero bytes.
    sig.resize(len);
    return sig;
  }
};

// The signer is shared between the test, which inspects what was recorded, and the callback inside
// the key. `key` is optional because a DelegatedKey has no default constructor and comes only from
// New.
struct Delegated {
  std::shared_ptr<SoftwareSigner> signer = std::make_shared<SoftwareSigner>();
  std::optional<DelegatedKey> key;
};

// The callback captures the shared_ptr by value, so the signer lives as long as OpenSSL keeps the
// callback. A failure is reported with EXPECT, as ASSERT cannot be used in a function that returns
// a value; `key` then stays empty, and callers check it before use.
Delegated MakeDelegated(const char* kind) {
  Delegated d;
  d.signer->key = Generate(kind);
  auto key = DelegatedKey::New(Spki(d.signer->key.get()),
                               [s = d.signer](const SignRequest& r) { return s->Sign(r); });
  EXPECT_TRUE(key.has_value()) << key.error().message();
  if (key) d.key.emplace(std::move(*key));
  return d;
}

// Stands in for chain verification, which self-signed certificates would fail. The
// CertificateVerify signature is checked separately by the handshake, so a bad signature still
// fails it.
int AcceptAny(X509_STORE_CTX*, void*) { return 1; }

// A handshake over a BIO pair: the client presents `cert` with `key` to a server that requires a
// client certificate and lets OpenSSL check its CertificateVerify signature. Returns OpenSSL's
// errors, empty on success.
std::string MutualHandshake(X509* cert, EVP_PKEY* key, int version, const char* sigalgs = nullptr) {
  Pkey server_key = Generate("EC");
  Cert server_cert = SelfSigned(server_key.get(), "server");
  SslCtx sctx(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(sctx.get(), server_cert.get());
  SSL_CTX_use_PrivateKey(sctx.get(), server_key.get());
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(sctx.get(), AcceptAny, nullptr);
  // Equal minimum and maximum pin the handshake to the one version under test.
  SSL_CTX_set_min_proto_version(sctx.get(), version);
  SSL_CTX_set_max_proto_version(sctx.get(), version);
  // The server announces this list in its CertificateRequest, and the client has to pick its
  // scheme from it; that is how a test case chooses the hash and padding the callback will see.
  if (sigalgs != nullptr) SSL_CTX_set1_client_sigalgs_list(sctx.get(), sigalgs);

  SslCtx cctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(cctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(cctx.get(), AcceptAny, nullptr);
  SSL_CTX_set_min_proto_version(cctx.get(), version);
  SSL_CTX_set_max_proto_version(cctx.get(), version);
  // The certificate is loaded first, so that loading the key also checks that the two match.
  if (SSL_CTX_use_certificate(cctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(cctx.get(), key) != 1) {
    return "the client certificate and key were refused";
  }

  SSL* c = SSL_new(cctx.get());
  SSL* s = SSL_new(sctx.get());
  BIO *cb = nullptr, *sb = nullptr;
  BIO_new_bio_pair(&cb, 0, &sb, 0);
  // Passing the same BIO for reading and writing hands over its single reference; SSL_free
  // releases it later, so the BIOs are not freed here.
  SSL_set_bio(c, cb, cb);
  SSL_set_bio(s, sb, sb);
  SSL_set_connect_state(c);
  SSL_set_accept_state(s);
  // OpenSSL's errors, collected after each step (a later step may clear the thread's queue).
  std::string queued;
  // Empties the thread's error queue from the oldest entry on. Entry data is appended in brackets
  // only when flagged as text, which is how a message from the callback becomes searchable in the
  // result.
  auto collect = [&] {
    unsigned long code;
    const char* data = nullptr;
    int flags = 0;
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      queued += std::string(" ") + buf;
      if ((flags & ERR_TXT_STRING) != 0) queued += std::string(" [") + data + "]";
    }
  };
  int cr = 0, sr = 0;
  // Both ends run on this thread, each going on until it needs bytes from the other. In TLS 1.3
  // the first round carries the ClientHello and the server's flight; in the second the client
  // signs and finishes, and only then does the server check the signature. So the client's success
  // alone proves nothing, and both results must be 1. The bound of 20 ends a handshake that has
  // failed.
  for (int i = 0; i < 20 && (cr != 1 || sr != 1); ++i) {
    if (cr != 1) cr = SSL_do_handshake(c);
    collect();
    if (sr != 1) sr = SSL_do_handshake(s);
    collect();
  }
  std::string errors;
  if (cr != 1 || sr != 1) {
    errors = "handshake failed:" + queued;
  } else {
    // The certificate is borrowed from `s`, so it must be compared before SSL_free.
    X509* seen = SSL_get0_peer_certificate(s);
    if (seen == nullptr || X509_cmp(seen, cert) != 0) errors = "the server did not see the client certificate";
  }
  SSL_free(c);
  SSL_free(s);
  return errors;
}

// `kind`, `version` and `sigalgs` set the handshake up; `hash`, `pss` and `type` are what the
// callback must then be asked for.
struct HandshakeCase {
  const char* kind;
  int version;
  const char* sigalgs;  // the server's accepted client signature schemes, or null for all
  std::optional<Hash> hash;
  bool pss;
  DelegatedKeyType type;
};

TEST(DelegatedKeyTest, ClientCertificateVerifiesAtARealServer) {
  const HandshakeCase cases[] = {
      {"EC", TLS1_3_VERSION, nullptr, Hash::kSha256, false, DelegatedKeyType::kEc},
      {"RSA", TLS1_3_VERSION, "rsa_pss_rsae_sha384", Hash::kSha384, true, DelegatedKeyType::kRsa},
      {"ED25519", TLS1_3_VERSION, nullptr, std::nullopt, false, DelegatedKeyType::kEd25519},
      {"RSA", TLS1_2_VERSION, "RSA+SHA512", Hash::kSha512, false, DelegatedKeyType::kRsa},
      {"EC", TLS1_2_VERSION, "ECDSA+SHA384", Hash::kSha384, false, DelegatedKeyType::kEc},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.version == TLS1_3_VERSION ? " TLS 1.3" : " TLS 1.2"));
    Delegated d = MakeDelegated(c.kind);
    ASSERT_TRUE(d.key);
    EXPECT_EQ(d.key->type(), c.type);
    Cert cert = SelfSigned(d.signer->key.get(), "delegated-client");
    EXPECT_EQ(MutualHandshake(cert.get(), d.key->get(), c.version, c.sigalgs), "");
    // One handshake takes one client signature. The certificate was signed with the software key
    // directly, so it adds no request.
    ASSERT_EQ(d.signer->requests.size(), 1u);
    const SignRequest& r = d.signer->requests[0];
    EXPECT_EQ(r.key_type, c.type);
    EXPECT_EQ(r.hash, c.hash);
    EXPECT_EQ(r.pss, c.pss);
    // A digest for the hashed schemes; Ed25519 gets the whole signed content of CertificateVerify
    // (64 spaces, the context text, a zero byte and the transcript hash).
    if (c.hash) {
      EXPECT_EQ(d.signer->inputs[0].size(), DigestSize(*c.hash));
    } else {
      // The context text is 33 characters long, so 64 + 33 = 97 bytes come before the zero byte
      // and the transcript hash. Anything longer than 97 cannot be a bare digest.
      EXPECT_GT(d.signer->inputs[0].size(), 64u + 33u);
      EXPECT_EQ(d.signer->inputs[0][0], ' ');
    }
  }
}

TEST(DelegatedKeyTest, CallbackFailureFailsTheHandshakeWithItsMessage) {
  Pkey soft = Generate("EC");
  int calls = 0;
  auto key = DelegatedKey::New(Spki(soft.get()), [&](const SignRequest&) -> base::Result<base::Bytes> {
    ++calls;
    return base::Fail(base::Error("the agent said no"));
  });
  ASSERT_TRUE(key) << key.error().message();
  Cert cert = SelfSigned(soft.get(), "client");
  std::string errors = MutualHandshake(cert.get(), key->get(), TLS1_3_VERSION);
  EXPECT_NE(errors.find("[the agent said no]"), std::string::npos) << errors;
  // The loop in MutualHandshake calls the client again after the failure, but the failed
  // connection does not ask for a second signature.
  EXPECT_EQ(calls, 1);

  // A key whose certificate belongs to another key is refused by OpenSSL before any handshake.
  Pkey other = Generate("EC");
  Cert other_cert = SelfSigned(other.get(), "other");
  EXPECT_EQ(X509_check_private_key(other_cert.get(), key->get()), 0);
  EXPECT_EQ(X509_check_private_key(cert.get(), key->get()), 1);
  // The mismatch above leaves an entry on this thread's queue, which a later handshake would
  // collect among its own errors.
  ERR_clear_error();
}

// The EVP forms: digest-and-sign in pieces and in one call, and signing a digest made elsewhere.
// Each signature must verify under the software public key.
TEST(DelegatedKeyTest, EvpSigningFormsGiveVerifyingSignatures) {
  for (const char* kind : {"RSA", "EC"}) {
    SCOPED_TRACE(kind);
    Delegated d = MakeDelegated(kind);
    ASSERT_TRUE(d.key);
    const std::string message = "sign me, elsewhere";

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // `pctx` belongs to `md` and is not freed on its own. The padding must be set through it
    // before the final call.
    ASSERT_EQ(EVP_DigestSignInit_ex(md.get(), &pctx, "SHA2-384", nullptr, nullptr, d.key->get(), nullptr), 1);
    if (std::string_view(kind) == "RSA") {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
    }
    ASSERT_EQ(EVP_DigestSignUpdate(md.get(), message.data(), 4), 1);
    ASSERT_EQ(EVP_DigestSignUpdate(md.get(), message.data() + 4, message.size() - 4), 1);
    std::size_t len = 0;
    // A null buffer asks for the size only. The single recorded request checked below shows that
    // this does not reach the signer.
    ASSERT_EQ(EVP_DigestSignFinal(md.get(), nullptr, &len), 1);
    base::Bytes sig(len);
    ASSERT_EQ(EVP_DigestSignFinal(md.get(), sig.data(), &len), 1);
    sig.resize(len);
    ASSERT_EQ(d.signer->requests.size(), 1u);
    EXPECT_EQ(d.signer->requests[0].hash, Hash::kSha384);
    EXPECT_EQ(d.signer->requests[0].pss, std::string_view(kind) == "RSA");
    EXPECT_EQ(d.signer->inputs[0], Digest(Hash::kSha384, base::AsBytes(message)));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> vmd(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* vctx = nullptr;
    ASSERT_EQ(EVP_DigestVerifyInit_ex(vmd.get(), &vctx, "SHA2-384", nullptr, nullptr, d.signer->key.get(), nullptr), 1);
    if (std::string_view(kind) == "RSA") {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PSS_PADDING), 1);
    }
    EXPECT_EQ(EVP_DigestVerify(vmd.get(), sig.data(), sig.size(), base::AsBytes(message).data(), message.size()), 1);

    // A digest made elsewhere, signed with PKCS #1 v1.5 (RSA) or ECDSA.
    base::Bytes digest = Digest(Hash::kSha256, base::AsBytes(message));
    // No padding is set on this context, so RSA falls back to PKCS #1 v1.5 and the recorded
    // request has `pss` false.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> sctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, d.key->get(), nullptr), &EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(sctx.get(), EVP_sha256()), 1);
    len = 0;
    ASSERT_EQ(EVP_PKEY_sign(sctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
    base::Bytes raw(len);
    ASSERT_EQ(EVP_PKEY_sign(sctx.get(), raw.data(), &len, digest.data(), digest.size()), 1);
    raw.resize(len);
    ASSERT_EQ(d.signer->requests.size(), 2u);
    EXPECT_EQ(d.signer->requests[1].hash, Hash::kSha256);
    EXPECT_FALSE(d.signer->requests[1].pss);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, d.signer->key.get(), nullptr), &EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(check.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(check.get(), EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(check.get(), raw.data(), raw.size(), digest.data(), digest.size()), 1);

    // A digest of the wrong length for the hash never reaches the signer.
    len = raw.size();
    // Only 20 of the 32 bytes of the SHA-256 digest are passed, on a context that has just signed
    // successfully, so the length is the one thing that can cause the refusal.
    EXPECT_NE(EVP_PKEY_sign(sctx.get(), raw.data(), &len, digest.data(), 20), 1);
    EXPECT_EQ(d.signer->requests.size(), 2u);
    ERR_clear_error();
  }
}

TEST(DelegatedKeyTest, PssVariantsItCannotSignAreRefusedBeforeTheCallback) {
  Delegated d = MakeDelegated("RSA");
  ASSERT_TRUE(d.key);
  const std::string message = "m";
  struct Variant {
    const char* what;
    int saltlen;
    const EVP_MD* mgf1;
    bool ok;
  };
  // With SHA-256 the digest is 32 bytes, so an explicit salt of 32 equals RSA_PSS_SALTLEN_DIGEST
  // and is accepted. The maximal salt for this 2048-bit key is 256 - 32 - 2 = 222 bytes, and is
  // refused like the 20-byte one. A null `mgf1` leaves MGF1 on the signing hash.
  const Variant variants[] = {
      {"salt as long as the digest", RSA_PSS_SALTLEN_DIGEST, nullptr, true},
      {"explicit 32-byte salt", 32, EVP_sha256(), true},
      {"maximal salt", RSA_PSS_SALTLEN_MAX, nullptr, false},
      {"20-byte salt", 20, nullptr, false},
      {"MGF1 over SHA-1", RSA_PSS_SALTLEN_DIGEST, EVP_sha1(), false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    const std::size_t before = d.signer->requests.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit_ex(md.get(), &pctx, "SHA2-256", nullptr, nullptr, d.key->get(), nullptr), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
    // Setting an unsupported salt or MGF1 hash is expected to succeed; the refusal comes at the
    // signing call.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, v.saltlen), 1);
    if (v.mgf1 != nullptr) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, v.mgf1), 1);
    }
    // Twice the 256 bytes of an RSA-2048 signature, so a short buffer cannot be the reason for a
    // refusal.
    base::Bytes sig(512);
    std::size_t len = sig.size();
    const int rc = EVP_DigestSign(md.get(), sig.data(), &len, base::AsBytes(message).data(), message.size());
    EXPECT_EQ(rc == 1, v.ok);
    EXPECT_EQ(d.signer->requests.size(), before + (v.ok ? 1 : 0));
    ERR_clear_error();
  }
}

TEST(DelegatedKeyTest, RefusesKeysItCannotDelegate) {
  auto noop = [](const SignRequest&) -> base::Result<base::Bytes> { return base::Bytes(); };
  // X25519 only agrees on keys and cannot sign. Its SubjectPublicKeyInfo is well formed, so it is
  // refused for its type and not by the parser.
  Pkey x25519 = Generate("X25519");
  auto refused = DelegatedKey::New(Spki(x25519.get()), noop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "crypto: delegated key of unsupported type X25519");

  Pkey ec = Generate("EC");
  base::Bytes spki = Spki(ec.get());
  base::Bytes trailing = spki;
  trailing.push_back(0);
  EXPECT_EQ(DelegatedKey::New(trailing, noop).error().message(), "crypto: trailing data after pkix public key");
  // Twenty bytes end inside the structure, whose outer length promises more than is there.
  base::Bytes cut(spki.begin(), spki.begin() + 20);
  EXPECT_TRUE(DelegatedKey::New(cut, noop).error().message().starts_with("crypto: malformed pkix public key"));
  EXPECT_TRUE(DelegatedKey::New({}, noop).error());

  // A signature longer than the key allows is not handed to OpenSSL.
  auto oversized = DelegatedKey::New(spki, [](const SignRequest&) -> base::Result<base::Bytes> {
    return base::Bytes(1000, 1);
  });
  ASSERT_TRUE(oversized);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit_ex(md.get(), nullptr, "SHA2-256", nullptr, nullptr, oversized->get(), nullptr), 1);
  // Room for all 1000 bytes the callback returns, so the refusal rests on the key's own limit (72
  // bytes for P-256) and not on the caller's buffer. The message signed is just the first three
  // bytes of this buffer.
  base::Bytes sig(2000);
  std::size_t len = sig.size();
  EXPECT_NE(EVP_DigestSign(md.get(), sig.data(), &len, sig.data(), 3), 1);
  ERR_clear_error();
}

// Loading the provider must not take over keys of the default provider: after delegated keys
// exist, fresh software keys are still generated, sign and are used in TLS by their own provider.
TEST(DelegatedKeyTest, OtherKeysKeepTheirOwnProvider) {
  // Made first, so that the provider is already loaded when the software keys below are generated.
  Delegated d = MakeDelegated("RSA");
  ASSERT_TRUE(d.key);
  for (const char* kind : {"RSA", "EC", "ED25519"}) {
    SCOPED_TRACE(kind);
    Pkey soft = Generate(kind);
    ASSERT_NE(soft, nullptr);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(soft.get())), "default");
    Cert cert = SelfSigned(soft.get(), "software");
    EXPECT_EQ(MutualHandshake(cert.get(), soft.get(), TLS1_3_VERSION), "");
  }
  auto parsed = PrivateKey::GenerateEc(kNidP256);
  ASSERT_TRUE(parsed);
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(parsed->get())), "default");
  // None of the software keys' signatures went through the delegated key's callback.
  EXPECT_TRUE(d.signer->requests.empty());
}

}  // namespace
}  // namespace crypto
