// Helpers shared by the .cc files of this package only: OpenSSL's error queue as text, the
// abort for failures that only a broken library or exhausted memory can cause, and owners of
// the OpenSSL objects that several files use.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace crypto::internal {

// The reasons queued by OpenSSL on this thread, joined by "; " (the queue is emptied).
// "unknown error" when the queue is empty.
std::string OpenSslErrors();

// Aborts the process with `what` and OpenSSL's queued reasons. For can't-happen failures.
[[noreturn]] void Fatal(std::string_view what);

// A BIO freed with BIO_free.
struct BioFree {
  void operator()(BIO* bio) const;
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A key operation's context freed with EVP_PKEY_CTX_free.
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const;
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Memory that OpenSSL allocated, freed with OPENSSL_free.
struct OpenSslFree {
  void operator()(void* p) const;
};

}  // namespace crypto::internal
