// A certificate signer for tests: started as `test_signer <config>`, it speaks the framing of
// codec.h on its standard input and output and holds a key from a PEM file. Its configuration
// file's member "test_signer" scripts it:
//
//   "chain":  PEM file of the certificates it reports, in order
//   "key":    PEM file of its private key (RSA or EC)
//   "public": PEM file of the public key it reports instead of the key's own (optional)
//   "fail":   a method it answers with the error "test signer: <method> refused"
//   "exit_after": it exits after answering this many calls
//   "record": a file it appends one line to per request received:
//             "<method> <seq> <hex of the data> <options>"
//   "pid_file": a file it writes its process id to when it starts
//   "batch":  Sign requests are held until this many wait, then answered in reverse order;
//             with "exit_on_batch" true it exits instead of answering them
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/auth/certsigner/client/codec.h"
#include "crypto/keys.h"
#include "crypto/pem.h"

namespace client = cloud::auth::certsigner::client;

namespace {

// Load fills this once and the rest of the program only reads it. The key is optional just so that
// the struct can start empty; after Load it is set. Zero in exit_after or batch turns that
// behaviour off.
struct Script {
  std::vector<base::Bytes> chain;
  std::optional<crypto::PrivateKey> key;
  base::Bytes public_der;
  std::string fail;
  long exit_after = 0;
  std::string record;
  std::string pid_file;
  std::size_t batch = 0;
  bool exit_on_batch = false;
};

// Messages go to standard error because standard output carries the records. Being noreturn, it
// lets callers use a result right after the check. Status 2 differs from the 3 of exit_on_batch
// and the 1 of a failed write.
[[noreturn]] void Die(const std::string& why) {
  std::cerr << "test signer: " << why << "\n";
  std::exit(2);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Script Load(const std::string& config_path) {
  Script s;
  // A missing "chain" or "key" makes at() throw, as do malformed JSON and members of the wrong
  // type, so all of these end in Die below.
  try {
    const auto j = nlohmann::json::parse(Slurp(config_path)).at("test_signer");
    auto blocks = crypto::PemBlocks(Slurp(j.at("chain").get<std::string>()));
    if (!blocks) Die(blocks.error().message());
    for (auto& b : *blocks) s.chain.push_back(std::move(b.der));
    auto key = crypto::PrivateKey::ParsePem(Slurp(j.at("key").get<std::string>()));
    if (!key) Die(key.error().message());
    s.key = std::move(*key);
    if (j.contains("public")) {
      auto block = crypto::FirstPemBlock(Slurp(j.at("public").get<std::string>()));
      if (!block) Die(block.error().message());
      s.public_der = std::move(block->der);
    } else {
      s.public_der = s.key->Public().MarshalPkix();
    }
    s.fail = j.value("fail", "");
    // The default's type decides what value() returns, hence 0L for a long here and std::size_t{0}
    // for the batch.
    s.exit_after = j.value("exit_after", 0L);
    s.record = j.value("record", "");
    s.pid_file = j.value("pid_file", "");
    s.batch = j.value("batch", std::size_t{0});
    s.exit_on_batch = j.value("exit_on_batch", false);
  } catch (const std::exception& e) {
    Die(std::string("configuration: ") + e.what());
  }
  return s;
}

// Gives two lower-case digits per byte, high half first, so the bytes 0x0a and 0xff become "0aff"
// and leading zeros stay.
std::string Hex(base::ByteView b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string HashText(std::optional<crypto::Hash> h) { return h ? std::string(crypto::HashName(*h)) : ""; }

// An absent hash prints as nothing, so HashOpts without one gives "hash=", while a request without
// options gives "none".
std::string OptsText(const client::Options& opts) {
  if (const auto* h = std::get_if<client::HashOpts>(&opts)) return "hash=" + HashText(h->hash);
  if (const auto* p = std::get_if<client::PSSOptions>(&opts)) {
    return "pss salt=" + std::to_string(p->salt_length) + " hash=" + HashText(p->hash);
  }
  if (const auto* o = std::get_if<client::OAEPOptions>(&opts)) {
    return "oaep hash=" + HashText(o->hash) + " mgf=" + HashText(o->mgf_hash) + " label=" + Hex(o->label);
  }
  return "none";
}

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Runs one EVP operation whose context `setup` prepared; the output or an error text.
template <class Init, class Op, class Setup>
std::string Run(const Script& s, Init init, Op op, Setup setup, const base::Bytes& in, base::Bytes& out) {
  CtxPtr ctx(EVP_PKEY_CTX_new(s.key->get(), nullptr), EVP_PKEY_CTX_free);
  // The order matters: padding and digest settings are accepted only after init has chosen the
  // operation.
  if (!ctx || init(ctx.get()) <= 0 || !setup(ctx.get())) return "test signer: cannot set up the operation";
  std::size_t len = 0;
  // The first call, with no output buffer, asks for the largest size; the second writes and sets
  // len to the real one, so out is resized again. Decrypting five bytes under a 2048-bit RSA key
  // may ask for 256 bytes and then keep 5.
  if (op(ctx.get(), nullptr, &len, in.data(), in.size()) <= 0) return "test signer: operation failed";
  out.resize(len);
  if (op(ctx.get(), out.data(), &len, in.data(), in.size()) <= 0) return "test signer: operation failed";
  out.resize(len);
  return "";
}

// EVP_PKEY_sign does not hash, so args.data must already be the digest when the options name a
// hash.
std::string Sign(const Script& s, const client::DataArgs& args, base::Bytes& sig) {
  const bool rsa = s.key->type() == crypto::KeyType::kRsa;
  auto setup = [&](EVP_PKEY_CTX* ctx) {
    if (const auto* p = std::get_if<client::PSSOptions>(&args.opts)) {
      if (!rsa || !p->hash) return false;
      // The two special salt lengths become OpenSSL's own markers and other values pass as they
      // are. For SHA-256 the digest marker means 32 bytes; the maximum under a 2048-bit key is 256
      // - 32 - 2 = 222.
      const int salt = p->salt_length == client::kPSSSaltLengthEqualsHash ? RSA_PSS_SALTLEN_DIGEST
                       : p->salt_length == client::kPSSSaltLengthAuto     ? RSA_PSS_SALTLEN_MAX
                                                                          : static_cast<int>(p->salt_length);
      // Padding is set first because OpenSSL refuses the MGF1 and salt settings unless the context
      // is already in a padding mode that has them.
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(ctx, crypto::EvpMd(*p->hash)) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, crypto::EvpMd(*p->hash)) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt) > 0;
    }
    const std::optional<crypto::Hash> hash = client::HashOf(args.opts);
    // An EC key has no padding to set. Without a hash, RSA signs the data as given, with no digest
    // identifier put in front.
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) return false;
    return !hash || EVP_PKEY_CTX_set_signature_md(ctx, crypto::EvpMd(*hash)) > 0;
  };
  return Run(s, EVP_PKEY_sign_init, EVP_PKEY_sign, setup, args.data, sig);
}

template <class Init, class Op>
std::string Crypt(const Script& s, Init init, Op op, const client::DataArgs& args, base::Bytes& out) {
  auto setup = [&](EVP_PKEY_CTX* ctx) {
    const auto* o = std::get_if<client::OAEPOptions>(&args.opts);
    if (!o) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    if (!o->hash) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, crypto::EvpMd(*o->hash)) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, crypto::EvpMd(o->mgf_hash.value_or(*o->hash))) <= 0) {
      return false;
    }
    if (o->label.empty()) return true;
    // The context takes ownership of the label and frees it with OpenSSL's allocator, so it gets
    // its own copy; the vector's memory must not be handed over.
    void* label = OPENSSL_memdup(o->label.data(), o->label.size());
    return EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(o->label.size())) > 0;
  };
  return Run(s, init, op, setup, args.data, out);
}

// One write may take only part of the data: if 6 of 10 bytes go out, the next round sends 4 from
// offset 6.
void Write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(1, data.data() + done, data.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

// Holds its own strings, so an answer can wait in a batch after its request's records are gone.
struct Answer {
  std::string method;
  std::uint64_t seq;
  std::string error;
  std::string body;  // one record; ignored with an error
};

// An error still needs a body record, here an empty one, because the client reads two records per
// answer.
void Send(const Answer& a) {
  Write(client::EncodeResponseHeader({.method = a.method, .seq = a.seq, .error = a.error}) +
        (a.error.empty() ? a.body : client::EncodeEmpty()));
}

// Works in a fixed order: decode, record, refuse if scripted, then run the method. A refused
// request is therefore still recorded, and one whose arguments do not decode is recorded with its
// method and number only.
Answer Handle(const Script& s, const client::RequestHeader& h, const std::string& body) {
  Answer a{.method = h.method, .seq = h.seq, .error = "", .body = ""};
  std::string line = h.method + " " + std::to_string(h.seq);
  std::optional<client::DataArgs> args;
  if (h.method == client::kMethodSign || h.method == client::kMethodEncrypt || h.method == client::kMethodDecrypt) {
    auto decoded = client::DecodeDataArgs(body);
    if (!decoded) {
      a.error = "test signer: " + decoded.error().message();
    } else {
      args = std::move(*decoded);
      line += " " + Hex(args->data) + " " + OptsText(args->opts);
    }
  } else if (auto err = client::DecodeEmpty(body)) {
    a.error = "test signer: " + err.message();
  }
  // The temporary stream closes at the end of the statement, so the line is in the file before the
  // answer goes out and a test can read it once its call returns.
  if (!s.record.empty()) std::ofstream(s.record, std::ios::app) << line << "\n";
  if (!a.error.empty()) return a;
  if (h.method == s.fail) {
    a.error = "test signer: " + h.method + " refused";
    return a;
  }
  base::Bytes out;
  if (h.method == client::kMethodCertificateChain) {
    a.body = client::EncodeByteList(s.chain);
  } else if (h.method == client::kMethodPublic) {
    a.body = client::EncodeBytes(s.public_der);
  } else if (h.method == client::kMethodSign) {
    // args is set here, since a failed decode has returned above.
    a.error = Sign(s, *args, out);
  } else if (h.method == client::kMethodEncrypt) {
    a.error = Crypt(s, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, *args, out);
  } else if (h.method == client::kMethodDecrypt) {
    a.error = Crypt(s, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, *args, out);
  } else {
    a.error = "test signer: unknown method " + h.method;
  }
  // The chain and public key bodies hold at least a length prefix, so only methods that left their
  // result in out get here with an empty body.
  if (a.body.empty()) a.body = client::EncodeBytes(out);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: test_signer <config>");
  const Script s = Load(argv[1]);
  if (!s.pid_file.empty()) std::ofstream(s.pid_file) << ::getpid() << "\n";
  client::RecordReader records([](char* buf, std::size_t size) -> base::Result<std::size_t> {
    const ssize_t n = ::read(0, buf, size);
    if (n < 0) return base::Fail(base::Error("read failed"));
    return static_cast<std::size_t>(n);
  });
  std::vector<Answer> held;
  long answered = 0;
  // The exit can fall inside a batch: with a batch of 3 and exit_after 2, the third and second
  // requests are answered and the first never is.
  auto answer = [&](const Answer& a) {
    Send(a);
    if (s.exit_after > 0 && ++answered >= s.exit_after) std::exit(0);
  };
  while (true) {
    auto header = records.Next();
    if (!header) Die(header.error().message());
    // Input that ends between requests is the normal way to stop; an end between a header and its
    // body is an error.
    if (!*header) return 0;
    auto body = records.Next();
    if (!body || !*body) Die("request without a body");
    auto h = client::DecodeRequestHeader(**header);
    if (!h) Die(h.error().message());
    Answer a = Handle(s, *h, **body);
    // Methods other than Sign are answered at once and so overtake the signatures still held.
    if (s.batch == 0 || h->method != client::kMethodSign) {
      answer(a);
      continue;
    }
    held.push_back(std::move(a));
    if (held.size() < s.batch) continue;
    if (s.exit_on_batch) return 3;
    // With a batch of 3, requests 0, 1 and 2 are answered as 2, 1, 0, so a client that relied on
    // arrival order would mix them up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) answer(*it);
    held.clear();
  }
}
