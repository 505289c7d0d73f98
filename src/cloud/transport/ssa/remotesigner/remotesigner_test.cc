// The agent's signature algorithms, and signing through the Python agent, which holds the key
// and signs the bytes as a prehashed digest: each signature must verify under the certificate.
#include "cloud/transport/ssa/remotesigner/remotesigner.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <variant>

#include "cloud/testing/local_ca.h"
#include "cloud/transport/ssa/testing/log_capture.h"
#include "cloud/transport/ssa/testing/python_agent.h"
#include "crypto/pem.h"

namespace cloud::transport::ssa::remotesigner {
namespace {

namespace pb = ::ssa::proto::v2;
using crypto::Hash;
using testing::PythonAgent;

// The files give the agent its private key, while the parsed certificate goes to the signer and to
// Verifies, so the signing and the checking side share only this pair.
struct Leaf {
  cloud::testing::IssuedCertificate files;
  crypto::Certificate cert;
};

// One certificate per key type for the whole test process.
const Leaf& LeafOf(const std::string& algorithm) {
  // The map is allocated once and never freed, so no exit-time destructor runs. Callers keep
  // references into it across later calls, which holds because inserting into a std::map never
  // moves its elements. Nothing locks it, so it must stay on the test thread.
  static std::map<std::string, Leaf>* leaves = new std::map<std::string, Leaf>();
  auto it = leaves->find(algorithm);
  if (it == leaves->end()) {
    auto files = cloud::testing::IssueTestCertificate(algorithm, "signer-" + algorithm);
    auto cert = crypto::Certificate::ParseDer(crypto::FirstPemBlock(files.cert_pem).value().der).value();
    it = leaves->emplace(algorithm, Leaf{files, cert}).first;
  }
  return it->second;
}

TEST(GetSignatureAlgorithmTest, KeyTypeAndOptionsChooseTheAlgorithm) {
  struct Case {
    std::string key;
    // nullopt makes the call below pass a null options pointer, which differs from options whose
    // hash is unset.
    std::optional<SignerOpts> opts;
    // Either the algorithm that must come back or the exact text of the error.
    std::variant<pb::SignatureAlgorithm, std::string> want;
  };
  // SHA-1 and SHA3-256 are real hashes with no agent algorithm. SHA3-256 makes 32-byte digests
  // just as SHA-256 does, so its row shows that the hash itself decides, not the digest's length.
  const Case cases[] = {
      {"RSA", SignerOpts{Hash::kSha256, true}, pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA256},
      {"RSA", SignerOpts{Hash::kSha384, true}, pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA384},
      {"RSA", SignerOpts{Hash::kSha512, true}, pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA512},
      {"RSA", SignerOpts{Hash::kSha256, false}, pb::SSA_SSL_SIGN_RSA_PKCS1_SHA256},
      {"RSA", SignerOpts{Hash::kSha384, false}, pb::SSA_SSL_SIGN_RSA_PKCS1_SHA384},
      {"RSA", SignerOpts{Hash::kSha512, false}, pb::SSA_SSL_SIGN_RSA_PKCS1_SHA512},
      {"RSA", SignerOpts{Hash::kSha1, false}, "unknown signature algorithm"},
      {"RSA", SignerOpts{Hash::kSha3_256, true}, "unknown signature algorithm"},
      // The curve is not consulted: P-256 with SHA-512 is the P-521 algorithm.
      {"EC", SignerOpts{Hash::kSha256, false}, pb::SSA_SSL_SIGN_ECDSA_SECP256R1_SHA256},
      {"EC", SignerOpts{Hash::kSha384, false}, pb::SSA_SSL_SIGN_ECDSA_SECP384R1_SHA384},
      {"EC", SignerOpts{Hash::kSha512, false}, pb::SSA_SSL_SIGN_ECDSA_SECP521R1_SHA512},
      {"EC", SignerOpts{Hash::kSha1, false}, "unknown signature algorithm"},
      {"ED25519", SignerOpts{}, pb::SSA_SSL_SIGN_ED25519},
      {"ED25519", SignerOpts{Hash::kSha256, true}, pb::SSA_SSL_SIGN_ED25519},
      {"DSA", SignerOpts{Hash::kSha256, false}, "unknown signature algorithm: \"DSA\""},
      {"EC", std::nullopt, "unknown signature algorithm"},
      {"", SignerOpts{Hash::kSha256, false}, "unknown signature algorithm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + (c.opts && c.opts->hash ? " " + std::string(crypto::HashName(*c.opts->hash)) : ""));
    // An empty key name stands for having no leaf at all. Otherwise the pointer goes into the
    // cached entry, which outlives the loop.
    const crypto::Certificate* leaf = c.key.empty() ? nullptr : &LeafOf(c.key).cert;
    auto got = GetSignatureAlgorithm(c.opts ? &*c.opts : nullptr, leaf);
    // The alternative held by the variant decides whether the call must succeed or fail; in the
    // error branch the whole message is compared.
    if (const auto* want = std::get_if<pb::SignatureAlgorithm>(&c.want)) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.want));
    }
  }
}

// Whether `sig` is a signature of `input` (a digest made with opts.hash, or the message) by the
// key of `cert`.
bool Verifies(const crypto::Certificate& cert, const SignerOpts& opts, const base::Bytes& input, const base::Bytes& sig) {
  // The DER bytes need a named variable, because d2i_PUBKEY reads through p and moves it forward
  // while parsing.
  const base::Bytes spki = cert.PublicKeyInfoDer();
  const unsigned char* p = spki.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                          &EVP_PKEY_free);
  // Without a hash the input is the message itself. Ed25519 does its own hashing, so it takes the
  // one-shot DigestVerify with no digest named; the prehashed path below does not fit it.
  if (!opts.hash) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), input.data(), input.size()) == 1;
  }
  // Here the input is already a digest, so EVP_PKEY_verify must not hash it again. The digest type
  // is still set: PKCS #1 v1.5 signatures encode the hash's identity, and a digest of the wrong
  // length is then refused.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), crypto::EvpMd(*opts.hash)) != 1) {
    return false;
  }
  // OpenSSL takes an RSA key as PKCS #1 v1.5 unless told otherwise, so PSS must be chosen
  // explicitly. The salt has to be as long as the digest, as TLS 1.3 demands: 48 bytes for
  // SHA-384. A signature with another salt length fails here.
  if (opts.pss && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                   EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return false;
  }
  // Only 1 means a valid signature; OpenSSL reports a mismatch or an error as 0 or a negative
  // number, which a plain truth test could mistake for success.
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), input.data(), input.size()) == 1;
}

TEST(RemoteSignerTest, AgentSignsWhatArrivesInTheAlgorithmsField) {
  struct Case {
    std::string key;
    SignerOpts opts;
    pb::SignatureAlgorithm algorithm;
    // The member of the request's oneof in which the bytes must travel.
    pb::OffloadPrivateKeyOperationReq::InBytesCase field;
    std::size_t input_size;
  };
  // The first three sizes are the digest lengths of their hashes: 48, 32 and 64 bytes. The 130
  // bytes of the Ed25519 row exceed a SHA-512 digest, so a signer that cut or hashed the message
  // would fail verification.
  const Case cases[] = {
      {"RSA", {Hash::kSha384, true}, pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA384, pb::OffloadPrivateKeyOperationReq::kSha384Digest, 48},
      {"RSA", {Hash::kSha256, false}, pb::SSA_SSL_SIGN_RSA_PKCS1_SHA256, pb::OffloadPrivateKeyOperationReq::kSha256Digest, 32},
      {"EC", {Hash::kSha512, false}, pb::SSA_SSL_SIGN_ECDSA_SECP521R1_SHA512, pb::OffloadPrivateKeyOperationReq::kSha512Digest, 64},
      // Ed25519 sends the whole message, of any length, in the SHA-512 field.
      {"ED25519", {}, pb::SSA_SSL_SIGN_ED25519, pb::OffloadPrivateKeyOperationReq::kSha512Digest, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pb::SignatureAlgorithm_Name(c.algorithm));
    const Leaf& leaf = LeafOf(c.key);
    // Each case starts its own agent, with that case's key, so the request list read back at the
    // end holds nothing from earlier cases.
    auto agent = PythonAgent::Start({{"key_file", leaf.files.key}});
    ASSERT_TRUE(agent) << agent.error().message();
    auto stream = (*agent)->OpenStream();
    ASSERT_TRUE(stream) << stream.error().message();
    auto signer = RemoteSigner::New(leaf.cert, *stream);
    EXPECT_EQ(signer->Public().value(), leaf.cert.PublicKeyInfoDer());

    base::Bytes input(c.input_size);
    // The pattern runs 1, 8, 15 and wraps at 256, so byte 37 is 260 - 256 = 4. Because 7 is odd,
    // no value repeats within 256 bytes, and bytes lost or swapped on the way would change what is
    // signed.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto sig = signer->Sign(input, &c.opts);
    ASSERT_TRUE(sig) << sig.error().message();
    // Checked with the certificate's public key alone, which ties the agent's key, the algorithm
    // sent and the bytes sent together.
    EXPECT_TRUE(Verifies(leaf.cert, c.opts, input, *sig));

    auto requests = (*agent)->Requests();
    // One Sign must cost exactly one message. The size is asserted first because the next line
    // indexes the list.
    ASSERT_EQ(requests.size(), 1u);
    const pb::SessionReq& req = requests[0];
    // The stream's session was not opened with an identity or a token, and signing must not add
    // them: the offload request travels alone.
    EXPECT_FALSE(req.has_local_identity());
    EXPECT_EQ(req.authentication_mechanisms_size(), 0);
    ASSERT_TRUE(req.has_offload_private_key_operation_req());
    const auto& op = req.offload_private_key_operation_req();
    EXPECT_EQ(op.operation(), pb::OffloadPrivateKeyOperationReq::SIGN);
    EXPECT_EQ(op.signature_algorithm(), c.algorithm);
    EXPECT_EQ(op.in_bytes_case(), c.field);
  }
}

TEST(RemoteSignerTest, AgentRefusalsAndUnsignableKeys) {
  const Leaf& ec = LeafOf("EC");
  // 32 bytes, the length of a SHA-256 digest. The value is irrelevant, since no signature in this
  // test is meant to come out.
  const base::Bytes digest(32, 9);
  const SignerOpts opts{Hash::kSha256, false};
  struct Case {
    nlohmann::json script;
    std::string want;
  };
  const Case cases[] = {
      {{{"sign", {{"status", {5, "key is gone"}}}}}, "failed to offload signing with private key to SSA: 5, key is gone"},
      {{{"sign", {{"omit", true}}}}, "SSAv2 returned no signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The table is constant, so the key's path is added to a copy. With a usable key in place, the
    // refusal can come only from the scripted answer.
    nlohmann::json script = c.script;
    script["key_file"] = ec.files.key;
    auto agent = PythonAgent::Start(script);
    ASSERT_TRUE(agent) << agent.error().message();
    auto signer = RemoteSigner::New(ec.cert, (*agent)->OpenStream().value());
    auto sig = signer->Sign(digest, &opts);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), c.want);
  }

  // Keys without an agent algorithm fail before anything is sent, here and as TLS keys.
  auto agent = PythonAgent::Start({});
  ASSERT_TRUE(agent) << agent.error().message();
  auto stream = (*agent)->OpenStream().value();
  // This signer and the leafless one below share a single stream, so one look at the agent's
  // requests covers them both.
  auto dsa = RemoteSigner::New(LeafOf("DSA").cert, stream);
  EXPECT_EQ(dsa->Sign(digest, &opts).error().message(), "unknown signature algorithm: \"DSA\"");
  EXPECT_EQ(dsa->PrivateKey().error().message(), "unknown signature algorithm: \"DSA\"");
  auto none = RemoteSigner::New(std::nullopt, stream);
  EXPECT_EQ(none->Sign(digest, &opts).error().message(), "unknown signature algorithm");
  EXPECT_FALSE(none->Public());
  // Read after both signers have failed in every way tried here, so a request sent before the
  // algorithm check would show up.
  EXPECT_TRUE((*agent)->Requests().empty());
}

TEST(RemoteSignerTest, SendingLineIsVerboseOnly) {
  const Leaf& ec = LeafOf("EC");
  auto agent = PythonAgent::Start({{"key_file", ec.files.key}});
  ASSERT_TRUE(agent) << agent.error().message();
  auto signer = RemoteSigner::New(ec.cert, (*agent)->OpenStream().value());
  const SignerOpts opts{Hash::kSha256, false};
  const base::Bytes digest(32, 1);
  {
    // The capture lives in its own block so that it ends before the one at verbosity 1 begins.
    // Asserting that the signature succeeds keeps the empty log from passing merely because
    // nothing ran.
    testing::LogCapture quiet(0);
    ASSERT_TRUE(signer->Sign(digest, &opts));
    EXPECT_TRUE(quiet.entries().empty());
  }
  testing::LogCapture verbose(1);
  // A second signature by the same signer, following the first on the same stream.
  ASSERT_TRUE(signer->Sign(digest, &opts));
  EXPECT_TRUE(verbose.Has("Sending request to SSAv2 for signing operation.", true));
}

}  // namespace
}  // namespace cloud::transport::ssa::remotesigner
