// The check of the appliance's signed artefacts, from the received SignatureData answer to the
// verdict. Three stand-in RSA keys are made once per process: two are among the tool's keys
// (after an EC key and a text that is no key, which the check must pass over), the third is a
// stranger. The fuzzer writes the artefacts and says how each is signed:
//   byte: flags (bit 0 the BOM is enumerated, bit 1 the main program's check is skipped, bit 2
//         the appliance is on an export job, bit 3 it is an edge appliance);
//   then per artefact (BOM, main program, CMEK key, reboot service, containers): its bytes (a
//   chunk) and a byte of how it is signed (modulo 8):
//     0 a literal signature (a chunk);            1, 2 by one of the tool's keys;
//     3 by the stranger;                           4 by a tool's key, then one bit flipped (a byte
//                                                    of position and a byte of bit);
//     5 by a tool's key over other bytes;          6 by a tool's key with a 20-byte salt;
//     7 by a tool's key, with a zero byte put in front;
//   then a byte where the received bytes are cut into two slices.
// The answer is serialized, parsed as the client parses it (the artefacts digested on the way)
// and checked. The verdict must be a pass exactly when every artefact that the flags ask for is
// signed in the right way (1 or 2), and a failure must name the first one that is not.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/rsa_pss.h"
#include "fuzz/fuzz_input.h"
#include "offline/common/log/log.h"
#include "offline/common/log/sink.h"
#include "offline/external/attest/client/signature.h"
#include "offline/external/attest/proto/parse.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace {

namespace proto = offline::external::attest::proto;
namespace pb = proto::pb;

class Discard final : public offline::common::log::Sink {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

struct Keys {
  crypto::PrivateKey first, second, stranger;
  std::vector<base::Bytes> list;
};

base::Bytes Text(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

const Keys& TheKeys() {
  static const Keys* keys = [] {
    auto* k = new Keys{*crypto::PrivateKey::GenerateRsa(1024), *crypto::PrivateKey::GenerateRsa(1024),
                       *crypto::PrivateKey::GenerateRsa(1024), {}};
    k->list = {Text(crypto::PrivateKey::GenerateEc(crypto::kNidP256)->Public().MarshalPkixPem()),
               Text("not a key"), Text(k->first.Public().MarshalPkixPem()),
               Text(k->second.Public().MarshalPkixPem())};
    return k;
  }();
  return *keys;
}

base::Bytes Sha256(std::string_view data) { return crypto::Digest(crypto::Hash::kSha256, base::AsBytes(data)); }

std::string AsString(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// A PSS signature with SHA-256 and a salt of `salt` bytes, made with OpenSSL directly.
std::string SignWithSalt(const crypto::PrivateKey& key, const base::Bytes& digest, int salt) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  std::size_t len = 0;
  std::string sig;
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt) == 1 &&
      EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()) == 1) {
    sig.resize(len);
    if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, digest.data(), digest.size()) != 1) {
      __builtin_trap();
    }
    sig.resize(len);
  }
  EVP_PKEY_CTX_free(ctx);
  if (sig.empty()) __builtin_trap();
  return sig;
}

std::string Sign(const crypto::PrivateKey& key, const base::Bytes& digest) {
  auto sig = crypto::SignPssSha256(key, digest);
  if (!sig) __builtin_trap();
  return AsString(*sig);
}

// The signature of `artefact` the input asks for, and whether it is a right one.
std::pair<std::string, bool> Signature(fuzz::FuzzInput& in, const std::string& artefact) {
  const Keys& keys = TheKeys();
  const base::Bytes digest = Sha256(artefact);
  switch (in.Byte() % 8) {
    case 0:
      return {std::string(in.ChunkText()), false};
    case 1:
      return {Sign(keys.first, digest), true};
    case 2:
      return {Sign(keys.second, digest), true};
    case 3:
      return {Sign(keys.stranger, digest), false};
    case 4: {
      std::string sig = Sign(keys.first, digest);
      const std::size_t at = in.Byte() % sig.size();
      sig[at] = static_cast<char>(sig[at] ^ (1 << (in.Byte() % 8)));
      return {sig, false};
    }
    case 5:
      return {Sign(keys.first, Sha256(artefact + "x")), false};
    case 6:
      return {SignWithSalt(keys.first, digest, 20), false};
    default:
      return {'\0' + Sign(keys.first, digest), false};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Discard discard;
  static offline::common::log::BufferedWriter writer(discard);
  (void)offline::common::log::SetSinkToBuffer(writer);
  (void)TheKeys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool enumerate_bom = flags & 1, skip_fv = flags & 2;
  pb::SignatureDataResponse answer;
  answer.set_is_export(flags & 4);
  answer.set_is_edge(flags & 8);

  struct Artefact {
    const char* name;
    void (pb::SignatureDataResponse::*set_value)(const std::string&);
    void (pb::SignatureDataResponse::*set_signature)(const std::string&);
    bool checked;
    bool right = false;
  };
  Artefact artefacts[] = {
      {"BOM measurements", &pb::SignatureDataResponse::set_bom_measurements,
       &pb::SignatureDataResponse::set_bom_signature, enumerate_bom},
      {"FV binary", &pb::SignatureDataResponse::set_fv_bin, &pb::SignatureDataResponse::set_fv_signature, !skip_fv},
      {"CMEK key", &pb::SignatureDataResponse::set_cmek, &pb::SignatureDataResponse::set_cmek_signature,
       !answer.is_export()},
      {"Reboot Service", &pb::SignatureDataResponse::set_reboot_service,
       &pb::SignatureDataResponse::set_reboot_service_signature, answer.is_edge()},
      {"FV containers", &pb::SignatureDataResponse::set_fv_containers,
       &pb::SignatureDataResponse::set_fv_containers_signature, answer.is_edge()},
  };
  for (Artefact& a : artefacts) {
    const std::string value(in.ChunkText());
    auto [signature, right] = Signature(in, value);
    (answer.*a.set_value)(value);
    (answer.*a.set_signature)(signature);
    a.right = right;
  }

  const std::string wire = answer.SerializeAsString();
  const std::size_t cut = wire.empty() ? 0 : in.Byte() % wire.size();
  grpc::Slice slices[] = {grpc::Slice(wire.data(), cut), grpc::Slice(wire.data() + cut, wire.size() - cut)};
  grpc::ByteBuffer buffer(slices, 2);
  proto::SignatureDigests digests;
  std::map<int, base::Bytes> by_field;
  if (!proto::ParseMessageDigesting(&buffer, &digests.message, proto::kArtefactFields, &by_field).ok()) {
    __builtin_trap();  // the answer was written by protobuf itself
  }
  digests.bom_measurements = by_field[pb::SignatureDataResponse::kBomMeasurementsFieldNumber];
  digests.fv_bin = by_field[pb::SignatureDataResponse::kFvBinFieldNumber];
  digests.cmek = by_field[pb::SignatureDataResponse::kCmekFieldNumber];
  digests.reboot_service = by_field[pb::SignatureDataResponse::kRebootServiceFieldNumber];
  digests.fv_containers = by_field[pb::SignatureDataResponse::kFvContainersFieldNumber];

  const base::Error err =
      offline::external::attest::client::VerifySignature(digests, TheKeys().list, enumerate_bom, skip_fv);
  // The check's order: the main program, the CMEK key, the BOM, then the edge appliance's two.
  const Artefact* first_wrong = nullptr;
  for (int i : {1, 2, 0, 3, 4}) {
    if (artefacts[i].checked && !artefacts[i].right) {
      first_wrong = &artefacts[i];
      break;
    }
  }
  if (first_wrong == nullptr) {
    if (err) __builtin_trap();
    return 0;
  }
  if (!err) __builtin_trap();  // a wrong signature passed
  const std::string want = std::string("validating signature on file \"") + first_wrong->name + "\"";
  if (!err.message().starts_with(want)) __builtin_trap();
  return 0;
}
