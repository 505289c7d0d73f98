/*
 * Makes an EVP_PKEY that OpenSSL can sign with although it holds only a public key and a callback.
 * A built-in OpenSSL provider, loaded once, supplies key management and signatures for RSA, EC and
 * Ed25519. DelegatedKey::New parses the public key, joins it with the callback in a shared State
 * and has the provider import that State. A signing operation binds a context to the key, collects
 * hash and padding, computes a digest where one is needed and ends in Sign, which runs the
 * callback. Questions about the public half are passed on to the parsed public key.
 */
#include "crypto/delegated_key.h"

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {
namespace {

// How OpenSSL finds this package's key management and signature: by this property, which only
// the keys made here ask for. Their operations are then looked up in the provider of the key.
constexpr char kProviderName[] = "halvane-delegated";
// Must name the same provider as kProviderName. ProviderQuery publishes its algorithms under this
// property and New looks them up by it, so a change to one string alone breaks the look-up.
constexpr char kProperties[] = "provider=halvane-delegated";
// The import parameter that hands a new key its state: a pointer to a std::shared_ptr<State>.
constexpr char kStateParam[] = "halvane-delegated-state";

// What every copy of one delegated key shares.
struct State {
  std::shared_ptr<evp_pkey_st> pub;  // the public key, served by the default provider
  DelegatedKeyType type;
  // Run with no lock held, so signatures made on several threads can be inside it at the same
  // time.
  SignFunc sign;
};

// The key object of the provider.
struct KeyData {
  // Null between KeyNew and a successful KeyImport; such an object exports nothing, matches
  // nothing and cannot be bound for signing.
  std::shared_ptr<const State> state;
};

// New fetches key management by this name, so each one has to appear in the keymgmts table of
// ProviderQuery.
const char* KeymgmtName(DelegatedKeyType type) {
  switch (type) {
    case DelegatedKeyType::kRsa: return "RSA";
    case DelegatedKeyType::kEc: return "EC";
    case DelegatedKeyType::kEd25519: return "ED25519";
  }
  return "";
}

// Lets OpenSSL resolve the name, so aliases work: "SHA256" and "SHA2-256" both give kSha256. A
// null, empty or unknown name gives nullopt, as does a digest missing from the list below, such as
// SHA-224.
std::optional<Hash> HashNamed(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) return std::nullopt;
  std::optional<Hash> found;
  for (Hash h : {Hash::kSha1, Hash::kSha256, Hash::kSha384, Hash::kSha512, Hash::kSha3_256, Hash::kSha3_384,
                 Hash::kSha3_512}) {
    if (EVP_MD_is_a(md, EVP_MD_get0_name(EvpMd(h)))) {
      found = h;
      // Leaves the loop instead of returning, so that the fetched digest is still freed.
      break;
    }
  }
  EVP_MD_free(md);
  return found;
}

// Provider functions return only success or failure, so the reason goes on OpenSSL's error queue.
// The "%s" keeps a percent sign in a callback's message from being read as a format.
void RaiseError(const std::string& message) { ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "%s", message.c_str()); }

// ---- Key management ----

void* KeyNew(void*) { return new (std::nothrow) KeyData(); }
void KeyFree(void* key) { delete static_cast<KeyData*>(key); }

// Only keys made by DelegatedKey::New are imported. Refusing every other import makes OpenSSL
// compare and convert keys in the other direction, by exporting the public half of ours.
int KeyImport(void* key, int, const OSSL_PARAM params[]) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, kStateParam);
  const void* ptr = nullptr;
  std::size_t size = 0;
  // The pointer is about to be read as a shared_ptr<State>, so a missing parameter or one of
  // another size is turned away before the cast.
  if (p == nullptr || OSSL_PARAM_get_octet_ptr(p, &ptr, &size) != 1 || size != sizeof(std::shared_ptr<State>)) {
    return 0;
  }
  // Copying the shared_ptr adds an owner, so the State outlives the local pointer in New.
  static_cast<KeyData*>(key)->state = *static_cast<const std::shared_ptr<State>*>(ptr);
  return 1;
}

const OSSL_PARAM* KeyImportTypes(int) {
  static const OSSL_PARAM types[] = {OSSL_PARAM_octet_ptr(kStateParam, nullptr, 0), OSSL_PARAM_END};
  return types;
}

// The public half goes out; the private half cannot. OpenSSL signs with a key of another
// provider by exporting the whole key there first: the refusal makes it use this provider's
// signature instead.
int KeyExport(void* key, int selection, OSSL_CALLBACK* cb, void* cbarg) {
  const auto* data = static_cast<const KeyData*>(key);
  // A selection that includes the private bit is refused whole, even if it asks for the public
  // half as well, as EVP_PKEY_KEYPAIR does.
  if (data->state == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) return 0;
  OSSL_PARAM* params = nullptr;
  // Allocates the parameter array, which stays this function's to free and must last until the
  // callback has read it.
  if (EVP_PKEY_todata(data->state->pub.get(), EVP_PKEY_PUBLIC_KEY, &params) != 1) return 0;
  const int ok = cb(params, cbarg);
  OSSL_PARAM_free(params);
  return ok;
}

const OSSL_PARAM* KeyExportTypes(int) {
  static const OSSL_PARAM types[] = {
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return types;
}

// The private half is there, only elsewhere.
int KeyHas(const void* key, int) { return static_cast<const KeyData*>(key)->state != nullptr; }

// Keys match when their public halves are equal; two keys with different callbacks can therefore
// match.
int KeyMatch(const void* a, const void* b, int) {
  const auto* x = static_cast<const KeyData*>(a);
  const auto* y = static_cast<const KeyData*>(b);
  return x->state != nullptr && y->state != nullptr && EVP_PKEY_eq(x->state->pub.get(), y->state->pub.get()) == 1;
}

// Sizes, security bits, the curve and the default digest are those of the public key.
int KeyGetParams(void* key, OSSL_PARAM params[]) {
  const auto* data = static_cast<const KeyData*>(key);
  if (data->state == nullptr) return 0;
  return EVP_PKEY_get_params(data->state->pub.get(), params);
}

const OSSL_PARAM* KeyGettableParams(void*) {
  static const OSSL_PARAM types[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_MANDATORY_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_END,
  };
  return types;
}

// The duplicate shares the State, and with it the public key and the callback.
void* KeyDup(const void* from, int) {
  auto* copy = new (std::nothrow) KeyData();
  if (copy != nullptr) copy->state = static_cast<const KeyData*>(from)->state;
  return copy;
}

// Tells OpenSSL which signature algorithm goes with a key type. EC is the case that needs it: the
// key is called "EC" but its signature "ECDSA". The names must agree with the signatures table in
// ProviderQuery.
template <DelegatedKeyType T>
const char* KeyOperationName(int operation) {
  if (operation != OSSL_OP_SIGNATURE) return nullptr;
  switch (T) {
    case DelegatedKeyType::kRsa: return "RSA";
    case DelegatedKeyType::kEc: return "ECDSA";
    case DelegatedKeyType::kEd25519: return "ED25519";
  }
  return nullptr;
}

using Fn = void (*)();

template <DelegatedKeyType T>
const OSSL_DISPATCH* KeymgmtFunctions() {
  // Static because OpenSSL keeps pointers into the table. Each key type gets its own copy, which
  // differs only in the operation-name entry.
  static const OSSL_DISPATCH functions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<Fn>(&KeyNew)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<Fn>(&KeyFree)},
    {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<Fn>(&KeyImport)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<Fn>(&KeyImportTypes)},
    {OSSL_FUNC_KEYMGMT_EXPORT, reinterpret_cast<Fn>(&KeyExport)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, reinterpret_cast<Fn>(&KeyExportTypes)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<Fn>(&KeyHas)},
    {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<Fn>(&KeyMatch)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<Fn>(&KeyGetParams)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<Fn>(&KeyGettableParams)},
    {OSSL_FUNC_KEYMGMT_DUP, reinterpret_cast<Fn>(&KeyDup)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<Fn>(&KeyOperationName<T>)},
    {0, nullptr},
  };
  return functions;
}

// ---- Signature ----

// One signing operation: the key, the hash and padding asked for and, for the digest-and-sign
// forms of RSA and ECDSA, the digest being computed.
struct SignCtx {
  DelegatedKeyType type;
  std::shared_ptr<const State> state;
  std::optional<Hash> hash;
  bool pss = false;
  // A negative marker, not a length: the salt is to be as long as the digest.
  int salt_length = RSA_PSS_SALTLEN_DIGEST;
  // Empty means that MGF1 uses the signing hash.
  std::optional<Hash> mgf1_hash;
  bool bad_params = false;  // a padding, salt or hash this key cannot do was asked for
  // Owned by this context. Set by DigestSignInit for RSA and ECDSA; null when a finished digest or
  // an Ed25519 message is signed.
  EVP_MD_CTX* md = nullptr;

  ~SignCtx() { EVP_MD_CTX_free(md); }
};

template <DelegatedKeyType T>
void* SignNew(void*, const char*) {
  auto* ctx = new (std::nothrow) SignCtx();
  if (ctx != nullptr) ctx->type = T;
  return ctx;
}

void SignFree(void* ctx) { delete static_cast<SignCtx*>(ctx); }

// Copies field by field because SignCtx owns md: a shared pointer would be freed twice. The
// running digest is cloned, so original and copy can each take further data and finish on their
// own.
void* SignDup(void* from) {
  const auto* src = static_cast<const SignCtx*>(from);
  auto* copy = new (std::nothrow) SignCtx();
  if (copy == nullptr) return nullptr;
  copy->type = src->type;
  copy->state = src->state;
  copy->hash = src->hash;
  copy->pss = src->pss;
  copy->salt_length = src->salt_length;
  copy->mgf1_hash = src->mgf1_hash;
  copy->bad_params = src->bad_params;
  if (src->md != nullptr) {
    copy->md = EVP_MD_CTX_new();
    if (copy->md == nullptr || EVP_MD_CTX_copy_ex(copy->md, src->md) != 1) {
      // The destructor also frees the new md, whether or not the copy into it was begun.
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

// Reads entries up to the one with a null key; a null array changes nothing. Names it does not
// know are passed over without error. When an entry is refused, those before it have already taken
// effect.
int SignSetParams(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  for (const OSSL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
    if (std::strcmp(p->key, OSSL_SIGNATURE_PARAM_DIGEST) == 0) {
      const char* name = nullptr;
      if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
      ctx->hash = HashNamed(name);
      if (!ctx->hash || ctx->type == DelegatedKeyType::kEd25519) return 0;
    } else if (ctx->type != DelegatedKeyType::kRsa) {
      // Padding, salt and MGF1 belong to RSA, so the other key types skip them.
      continue;
    } else if (std::strcmp(p->key, OSSL_SIGNATURE_PARAM_PAD_MODE) == 0) {
      // Zero is neither accepted padding, so an unrecognised mode name such as "oaep" keeps it and
      // is refused by the check after this branch.
      int mode = 0;
      if (p->data_type == OSSL_PARAM_UTF8_STRING) {
        const char* name = static_cast<const char*>(p->data);
        if (std::strcmp(name, OSSL_PKEY_RSA_PAD_MODE_PKCSV15) == 0) {
          mode = RSA_PKCS1_PADDING;
        } else if (std::strcmp(name, OSSL_PKEY_RSA_PAD_MODE_PSS) == 0) {
          mode = RSA_PKCS1_PSS_PADDING;
        }
      } else if (OSSL_PARAM_get_int(p, &mode) != 1) {
        return 0;
      }
      if (mode != RSA_PKCS1_PADDING && mode != RSA_PKCS1_PSS_PADDING) return 0;
      ctx->pss = mode == RSA_PKCS1_PSS_PADDING;
    } else if (std::strcmp(p->key, OSSL_SIGNATURE_PARAM_PSS_SALTLEN) == 0) {
      // The salt length may come as text or as an integer. Any of the special values is stored
      // here; Sign later decides whether it can be honoured.
      if (p->data_type == OSSL_PARAM_UTF8_STRING) {
        const char* text = static_cast<const char*>(p->data);
        if (std::strcmp(text, OSSL_PKEY_RSA_PSS_SALT_LEN_DIGEST) == 0) {
          ctx->salt_length = RSA_PSS_SALTLEN_DIGEST;
        } else if (std::strcmp(text, OSSL_PKEY_RSA_PSS_SALT_LEN_MAX) == 0) {
          ctx->salt_length = RSA_PSS_SALTLEN_MAX;
        } else if (std::strcmp(text, OSSL_PKEY_RSA_PSS_SALT_LEN_AUTO) == 0) {
          ctx->salt_length = RSA_PSS_SALTLEN_AUTO;
        } else {
          char* end = nullptr;
          const long long n = std::strtoll(text, &end, 10);
          // The whole text must be a number from 0 to INT_MAX: "32" gives 32, while "32x" and "-1"
          // are refused. A number too long for strtoll comes back as its largest value and fails
          // the upper bound.
          if (end == text || *end != '\0' || n < 0 || n > INT_MAX) return 0;
          ctx->salt_length = static_cast<int>(n);
        }
      } else if (OSSL_PARAM_get_int(p, &ctx->salt_length) != 1) {
        return 0;
      }
    } else if (std::strcmp(p->key, OSSL_SIGNATURE_PARAM_MGF1_DIGEST) == 0) {
      const char* name = nullptr;
      if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
      ctx->mgf1_hash = HashNamed(name);
      // Not refused at once: the flag makes Sign fail with a message on the error queue.
      if (!ctx->mgf1_hash) ctx->bad_params = true;
    }
  }
  return 1;
}

template <DelegatedKeyType T>
const OSSL_PARAM* SignSettableParams(void*, void*) {
  static const OSSL_PARAM rsa[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PROPERTIES, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_PROPERTIES, nullptr, 0),
      OSSL_PARAM_END,
  };
  static const OSSL_PARAM ec[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PROPERTIES, nullptr, 0),
      OSSL_PARAM_END,
  };
  static const OSSL_PARAM ed[] = {OSSL_PARAM_END};
  // T is fixed at compile time, so each instance always gives the same list. Ed25519 has no
  // settable parameters.
  switch (T) {
    case DelegatedKeyType::kRsa: return rsa;
    case DelegatedKeyType::kEc: return ec;
    case DelegatedKeyType::kEd25519: return ed;
  }
  return ed;
}

int SignGetParams(void* vctx, OSSL_PARAM params[]) {
  const auto* ctx = static_cast<const SignCtx*>(vctx);
  // With no hash chosen yet the call still succeeds and leaves the caller's entry unset.
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST); p != nullptr && ctx->hash) {
    if (OSSL_PARAM_set_utf8_string(p, EVP_MD_get0_name(EvpMd(*ctx->hash))) != 1) return 0;
  }
  return 1;
}

const OSSL_PARAM* SignGettableParams(void*, void*) {
  static const OSSL_PARAM types[] = {OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0), OSSL_PARAM_END};
  return types;
}

// Starts an operation. The key must be of the type the context was created for; a null, empty or
// mismatched key returns false before anything changes. On success all settings of the previous
// operation are dropped, so a reused context begins with no hash and PKCS#1 v1.5 padding.
bool Bind(SignCtx* ctx, void* key) {
  const auto* data = static_cast<const KeyData*>(key);
  if (data == nullptr || data->state == nullptr || data->state->type != ctx->type) return false;
  ctx->state = data->state;
  ctx->hash.reset();
  ctx->pss = false;
  ctx->salt_length = RSA_PSS_SALTLEN_DIGEST;
  ctx->mgf1_hash.reset();
  ctx->bad_params = false;
  EVP_MD_CTX_free(ctx->md);
  ctx->md = nullptr;
  return true;
}

// Asks the callback for the signature of `input` and copies it out.
int Sign(SignCtx* ctx, unsigned char* sig, std::size_t* siglen, std::size_t sigsize, base::ByteView input) {
  // The upper bound for this key, 256 bytes for RSA-2048. With a null buffer the caller is only
  // asking for this size, so the callback is not run and the input is not looked at.
  const std::size_t max = static_cast<std::size_t>(EVP_PKEY_get_size(ctx->state->pub.get()));
  if (sig == nullptr) {
    *siglen = max;
    return 1;
  }
  if (ctx->bad_params) {
    RaiseError("crypto: delegated key: unsupported signing parameters");
    return 0;
  }
  if (ctx->type != DelegatedKeyType::kEd25519) {
    // Happens when SignInit was given no "digest" parameter; the digest-sign forms always choose a
    // hash.
    if (!ctx->hash) {
      RaiseError("crypto: delegated key: no digest to sign with");
      return 0;
    }
    // Catches a digest that does not belong to the named hash: SHA-256 needs 32 bytes, so a
    // 20-byte input is refused.
    if (input.size() != DigestSize(*ctx->hash)) {
      RaiseError(base::Sprintf("crypto: delegated key: digest of %d bytes for %s", input.size(), HashName(*ctx->hash)));
      return 0;
    }
  }
  if (ctx->pss) {
    const int digest_len = static_cast<int>(DigestSize(*ctx->hash));
    // The request below has just a yes-or-no for PSS, so only the one usual combination can be
    // asked for. With SHA-256 that is a salt of 32, given as such or by the digest marker, and
    // MGF1 unset or SHA-256. A salt of 20, or the "max" and "auto" markers, is refused.
    if ((ctx->salt_length != RSA_PSS_SALTLEN_DIGEST && ctx->salt_length != digest_len) ||
        (ctx->mgf1_hash && *ctx->mgf1_hash != *ctx->hash)) {
      RaiseError("crypto: delegated key: RSA-PSS only with a salt as long as the digest and MGF1 over the same hash");
      return 0;
    }
  }
  SignRequest request;
  request.key_type = ctx->type;
  // Ed25519 hashes inside the algorithm, so its request names no hash and its input is the
  // message.
  if (ctx->type != DelegatedKeyType::kEd25519) request.hash = ctx->hash;
  request.pss = ctx->type == DelegatedKeyType::kRsa && ctx->pss;
  request.input = input;
  base::Result<base::Bytes> out = ctx->state->sign(request);
  // The callback's own message is put on the error queue, where the caller of EVP can read it.
  if (!out) {
    RaiseError(out.error().message());
    return 0;
  }
  // Checked before the copy, since the length comes from the callback: it must fit both the
  // caller's buffer and the size reported for the key.
  if (out->size() > sigsize || out->size() > max) {
    RaiseError(base::Sprintf("crypto: delegated key: signature of %d bytes, at most %d expected", out->size(),
                             std::min(sigsize, max)));
    return 0;
  }
  // The length stored is the real one. A DER-encoded ECDSA signature varies in size and is often
  // shorter than the maximum from the size query.
  std::memcpy(sig, out->data(), out->size());
  *siglen = out->size();
  return 1;
}

int SignInit(void* vctx, void* key, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  // Bind comes first because it resets the very fields that SignSetParams fills.
  return Bind(ctx, key) && SignSetParams(ctx, params);
}

// Signs a digest made by the caller with the hash named by the "digest" parameter.
int SignDigest(void* vctx, unsigned char* sig, std::size_t* siglen, std::size_t sigsize, const unsigned char* tbs,
               std::size_t tbslen) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  // No state means that no init call has succeeded on this context.
  if (ctx->state == nullptr) return 0;
  return Sign(ctx, sig, siglen, sigsize, base::ByteView(tbs, tbslen));
}

// For RSA and ECDSA this picks the hash and starts the digest that DigestSignUpdate feeds. Bind
// has to come before both, as it clears the hash and frees any earlier digest. Parameters go last,
// so they add to the chosen hash.
int DigestSignInit(void* vctx, const char* mdname, void* key, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  if (!Bind(ctx, key)) return 0;
  if (ctx->type == DelegatedKeyType::kEd25519) {
    // Ed25519 allows no separate digest, so naming one is an error; null or an empty name is the
    // normal case.
    if (mdname != nullptr && *mdname != '\0') return 0;
    return SignSetParams(ctx, params);
  }
  // SHA-256 is the default when the caller names no digest.
  ctx->hash = HashNamed(mdname == nullptr || *mdname == '\0' ? "SHA2-256" : mdname);
  if (!ctx->hash) return 0;
  ctx->md = EVP_MD_CTX_new();
  if (ctx->md == nullptr || EVP_DigestInit_ex2(ctx->md, EvpMd(*ctx->hash), nullptr) != 1) return 0;
  return SignSetParams(ctx, params);
}

int DigestSignUpdate(void* vctx, const unsigned char* data, std::size_t len) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  // A null md means no digest was started, and the call fails.
  return ctx->md != nullptr && EVP_DigestUpdate(ctx->md, data, len) == 1;
}

int DigestSignFinal(void* vctx, unsigned char* sig, std::size_t* siglen, std::size_t sigsize) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  if (ctx->state == nullptr || ctx->md == nullptr) return 0;
  // Answers the size query before the digest is finished, because EVP_DigestFinal_ex can run only
  // once per digest and the caller will be back with a buffer.
  if (sig == nullptr) return Sign(ctx, nullptr, siglen, sigsize, {});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx->md, digest, &len) != 1) return 0;
  return Sign(ctx, sig, siglen, sigsize, base::ByteView(digest, len));
}

// The one-shot form: Ed25519 signs the message itself, the others its digest.
int DigestSign(void* vctx, unsigned char* sig, std::size_t* siglen, std::size_t sigsize, const unsigned char* tbs,
               std::size_t tbslen) {
  auto* ctx = static_cast<SignCtx*>(vctx);
  if (ctx->state == nullptr) return 0;
  if (ctx->type == DelegatedKeyType::kEd25519) return Sign(ctx, sig, siglen, sigsize, base::ByteView(tbs, tbslen));
  // The size query must not reach DigestSignUpdate: the second call passes the same message, which
  // would then be hashed twice.
  if (sig == nullptr) return Sign(ctx, nullptr, siglen, sigsize, {});
  return DigestSignUpdate(ctx, tbs, tbslen) && DigestSignFinal(ctx, sig, siglen, sigsize);
}

template <DelegatedKeyType T>
const OSSL_DISPATCH* SignatureFunctions() {
  // OpenSSL reads a dispatch table up to its first zero entry. That is why the entries Ed25519
  // lacks stand at the end: for that type the table stops at the first of them. An entry added
  // after them would be invisible for Ed25519.
  static const OSSL_DISPATCH functions[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<Fn>(&SignNew<T>)},
    {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<Fn>(&SignFree)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, reinterpret_cast<Fn>(&SignDup)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<Fn>(&DigestSignInit)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<Fn>(&DigestSign)},
    {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, reinterpret_cast<Fn>(&SignSetParams)},
    {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(&SignSettableParams<T>)},
    {OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, reinterpret_cast<Fn>(&SignGetParams)},
    {OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(&SignGettableParams)},
    // Ed25519 signs whole messages only; the others also sign a digest made elsewhere and take
    // the message in pieces.
    T == DelegatedKeyType::kEd25519 ? OSSL_DISPATCH{0, nullptr}
                                    : OSSL_DISPATCH{OSSL_FUNC_SIGNATURE_SIGN_INIT, reinterpret_cast<Fn>(&SignInit)},
    T == DelegatedKeyType::kEd25519 ? OSSL_DISPATCH{0, nullptr}
                                    : OSSL_DISPATCH{OSSL_FUNC_SIGNATURE_SIGN, reinterpret_cast<Fn>(&SignDigest)},
    T == DelegatedKeyType::kEd25519
        ? OSSL_DISPATCH{0, nullptr}
        : OSSL_DISPATCH{OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, reinterpret_cast<Fn>(&DigestSignUpdate)},
    T == DelegatedKeyType::kEd25519
        ? OSSL_DISPATCH{0, nullptr}
        : OSSL_DISPATCH{OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, reinterpret_cast<Fn>(&DigestSignFinal)},
    {0, nullptr},
  };
  return functions;
}

// ---- The provider ----

// The names are those of OpenSSL's own key types, so that TLS and EVP treat the keys as RSA, EC
// and Ed25519 keys.
const OSSL_ALGORITHM* ProviderQuery(void*, int operation, int* no_cache) {
  // The first name in each entry is the one KeymgmtName returns; the aliases and object
  // identifiers let OpenSSL find the same entry from other forms.
  static const OSSL_ALGORITHM keymgmts[] = {
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, KeymgmtFunctions<DelegatedKeyType::kRsa>(), nullptr},
      {"EC:id-ecPublicKey:1.2.840.10045.2.1", kProperties, KeymgmtFunctions<DelegatedKeyType::kEc>(), nullptr},
      {"ED25519:1.3.101.112", kProperties, KeymgmtFunctions<DelegatedKeyType::kEd25519>(), nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  // The EC entry is called "ECDSA", the name KeyOperationName gives for EC keys.
  static const OSSL_ALGORITHM signatures[] = {
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, SignatureFunctions<DelegatedKeyType::kRsa>(), nullptr},
      {"ECDSA", kProperties, SignatureFunctions<DelegatedKeyType::kEc>(), nullptr},
      {"ED25519:1.3.101.112", kProperties, SignatureFunctions<DelegatedKeyType::kEd25519>(), nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  *no_cache = 0;
  // Key management and signatures are all this provider offers; null tells OpenSSL to look
  // elsewhere for other operations.
  switch (operation) {
    case OSSL_OP_KEYMGMT: return keymgmts;
    case OSSL_OP_SIGNATURE: return signatures;
    default: return nullptr;
  }
}

// The provider has no context of its own, which is why the functions above ignore the provider
// argument they are given.
int ProviderInit(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH functions[] = {
      {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<Fn>(&ProviderQuery)},
      {0, nullptr},
  };
  *out = functions;
  *provctx = nullptr;
  return 1;
}

// Loads the provider once. The library context's own providers (the configured ones, else the
// default provider) are activated first, so that plain look-ups of RSA, EC and Ed25519 keep
// finding theirs before this one.
base::Error LoadProvider() {
  static std::once_flag once;
  static base::Error err;
  // Held for the life of the process (and so still referenced when OpenSSL cleans up at exit).
  static OSSL_PROVIDER* provider = nullptr;
  // The body runs once per process, and its outcome is final: after a failed load, every later
  // call returns the same stored error.
  std::call_once(once, [] {
    // The digest itself is not wanted. Fetching it makes OpenSSL activate its own providers, which
    // has to happen before ours is added.
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
    if (OSSL_PROVIDER_add_builtin(nullptr, kProviderName, &ProviderInit) == 1) {
      // Retaining the fallbacks keeps the default provider available; a plain load of another
      // provider would otherwise turn its automatic loading off.
      provider = OSSL_PROVIDER_try_load(nullptr, kProviderName, /*retain_fallbacks=*/1);
    }
    if (provider == nullptr) err = base::Errorf("crypto: loading the delegated-key provider: %s", internal::OpenSslErrors());
  });
  return err;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

base::Result<DelegatedKey> DelegatedKey::New(base::ByteView spki_der, SignFunc sign) {
  if (base::Error err = LoadProvider()) return base::Fail(err);
  // d2i_PUBKEY takes its length as a long, so a larger size could not be passed on correctly.
  if (spki_der.size() > static_cast<std::size_t>(LONG_MAX)) return base::Fail(base::Error("crypto: key too large"));
  const unsigned char* p = spki_der.data();
  std::shared_ptr<EVP_PKEY> pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())), PkeyDeleter());
  if (pub == nullptr) {
    return base::Fail(base::Errorf("crypto: malformed pkix public key: %s", internal::OpenSslErrors()));
  }
  // d2i_PUBKEY moves p past what it has read. Stopping short of the end means extra bytes after
  // the key, which would otherwise go into the stored DER copy.
  if (p != spki_der.data() + spki_der.size()) {
    return base::Fail(base::Error("crypto: trailing data after pkix public key"));
  }
  auto state = std::make_shared<State>();
  state->pub = pub;
  state->sign = std::move(sign);
  // Types outside these three are refused, including keys marked as RSA-PSS, which have an id of
  // their own.
  switch (EVP_PKEY_get_base_id(pub.get())) {
    case EVP_PKEY_RSA: state->type = DelegatedKeyType::kRsa; break;
    case EVP_PKEY_EC: state->type = DelegatedKeyType::kEc; break;
    case EVP_PKEY_ED25519: state->type = DelegatedKeyType::kEd25519; break;
    default:
      return base::Fail(base::Errorf("crypto: delegated key of unsupported type %s", EVP_PKEY_get0_type_name(pub.get())));
  }

  // The property makes OpenSSL choose this provider's key management; the name alone would also
  // fit the default provider's.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, KeymgmtName(state->type), kProperties), &EVP_PKEY_CTX_free);
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return base::Fail(base::Errorf("crypto: delegated key: %s", internal::OpenSslErrors()));
  }
  // An octet_ptr parameter holds the address of a pointer, hence this extra variable. KeyImport
  // follows it back to the local shared_ptr and copies that. Both locals need to live only until
  // EVP_PKEY_fromdata returns, as the import runs inside that call.
  void* state_ptr = &state;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_ptr(kStateParam, &state_ptr, sizeof state), OSSL_PARAM_END};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1) {
    return base::Fail(base::Errorf("crypto: delegated key: %s", internal::OpenSslErrors()));
  }
  const DelegatedKeyType type = state->type;
  // The shared_ptr takes over the one reference from EVP_PKEY_fromdata, and PkeyDeleter releases
  // it. The DER bytes are copied, so the caller's view need not outlive this call.
  return DelegatedKey(std::shared_ptr<EVP_PKEY>(key, PkeyDeleter()), type,
                      base::Bytes(spki_der.begin(), spki_der.end()));
}

}  // namespace crypto
