/*
 * Decodes TPM names and compares them with the name computed from a public area. The length prefix
 * is consumed first and the content is parsed through an inner reader, so a malformed name cannot
 * run into the bytes that follow it.
 */
#include "tpm/legacy/tpm2/name.h"

#include <algorithm>

#include "base/format.h"
#include "crypto/digest.h"
#include "tpm/legacy/tpm2/public.h"

namespace tpm::legacy::tpm2 {
namespace {

base::Result<HashValue> decodeHashValue(tpmutil::Reader& r) {
  HashValue hv;
  if (base::Error err = tpmutil::UnpackBuf(r, &hv.Alg)) {
    return base::Fail(base::Errorf("decoding Alg: %w", err));
  }
  auto hash = hv.Alg.Hash();
  if (!hash) return base::Fail(hash.error());
  // The digest carries no length of its own; the algorithm fixes it, for example 32 bytes for
  // SHA-256.
  auto value = r.Take(crypto::DigestSize(*hash));
  if (!value) return base::Fail(base::Errorf("decoding Value: %w", value.error()));
  hv.Value.assign(value->begin(), value->end());
  return hv;
}

}  // namespace

base::Result<Name> DecodeName(tpmutil::Reader& r) {
  tpmutil::U16Bytes raw;
  if (base::Error err = tpmutil::UnpackBuf(r, &raw)) return base::Fail(err);
  Name name;
  if (raw.empty()) return name;
  tpmutil::Reader inner(raw);
  // Length alone separates the two forms, so this must be tested before the content is read as a
  // digest.
  if (raw.size() == 4) {
    tpmutil::Handle handle{};
    if (base::Error err = tpmutil::UnpackBuf(inner, &handle)) {
      return base::Fail(base::Errorf("decoding Handle: %w", err));
    }
    name.Handle = handle;
    return name;
  }
  auto digest = decodeHashValue(inner);
  if (!digest) return base::Fail(base::Errorf("decoding Digest: %w", digest.error()));
  name.Digest = std::move(*digest);
  return name;
}

base::Result<bool> Name::MatchesPublic(const Public& pub) const {
  if (!Digest) return base::Fail(base::Error("Name doesn't have a Digest, can't compare to Public"));
  auto computed = pub.Name();
  if (!computed) return base::Fail(computed.error());
  const base::Bytes& a = Digest->Value;
  // Public::Name sets the digest whenever it succeeds, so this dereference needs no test.
  const base::Bytes& b = computed->Digest->Value;
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tpm::legacy::tpm2
