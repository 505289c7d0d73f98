/*
 * Derives key material by running a keyed or plain hash over a counter followed by a fixed input,
 * and joining the blocks. The public functions differ only in how they lay out that input and
 * which hash primitive they pass to the shared loop. The variants taking an algorithm identifier
 * resolve it to a hash first, and that lookup is their only source of errors.
 */
#include "tpm/legacy/tpm2/kdf.h"

#include <functional>

#include "crypto/hmac.h"

namespace tpm::legacy::tpm2 {
namespace {

void AppendU32(base::Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Append(base::Bytes& b, base::ByteView v) { b.insert(b.end(), v.begin(), v.end()); }

// The shared counter loop: prf(counter || input) for counter 1, 2, ... until enough bytes.
base::Bytes kdf(const std::function<base::Bytes(base::ByteView)>& prf, base::ByteView input,
                int bits) {
  // This test must come before the cast, which would turn a negative count into a huge size; it
  // also guarantees that out[0] exists below.
  if (bits <= 0) return {};
  const std::size_t n = (static_cast<std::size_t>(bits) + 7) / 8;
  base::Bytes out;
  base::Bytes block;
  for (std::uint32_t counter = 1; out.size() < n; ++counter) {
    block.clear();
    AppendU32(block, counter);
    Append(block, input);
    Append(out, prf(block));
  }
  // The last block may overshoot, and the surplus is dropped from its end.
  out.resize(n);
  // A partial byte sits at the front: 12 bits give 2 bytes, and the mask 0x0F clears the top four
  // bits of the first.
  if (bits % 8 != 0) out[0] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
  return out;
}

}  // namespace

base::Bytes KDFaHash(crypto::Hash hash, base::ByteView key, std::string_view label,
                     base::ByteView context_u, base::ByteView context_v, int bits) {
  base::Bytes input;
  Append(input, base::AsBytes(label));
  input.push_back(0);
  Append(input, context_u);
  Append(input, context_v);
  // The requested length is part of the hashed input, so a shorter KDFa output is not a prefix of
  // a longer one.
  AppendU32(input, static_cast<std::uint32_t>(bits));
  return kdf([&](base::ByteView data) { return crypto::Hmac(hash, key, data); }, input, bits);
}

base::Result<base::Bytes> KDFa(Algorithm alg, base::ByteView key, std::string_view label,
                               base::ByteView context_u, base::ByteView context_v, int bits) {
  auto hash = alg.Hash();
  if (!hash) return base::Fail(hash.error());
  return KDFaHash(*hash, key, label, context_u, context_v, bits);
}

base::Bytes KDFeHash(crypto::Hash hash, base::ByteView z, std::string_view use,
                     base::ByteView party_u_info, base::ByteView party_v_info, int bits) {
  base::Bytes input;
  Append(input, z);
  Append(input, base::AsBytes(use));
  input.push_back(0);
  Append(input, party_u_info);
  Append(input, party_v_info);
  return kdf([&](base::ByteView data) { return crypto::Digest(hash, data); }, input, bits);
}

base::Result<base::Bytes> KDFe(Algorithm alg, base::ByteView z, std::string_view use,
                               base::ByteView party_u_info, base::ByteView party_v_info, int bits) {
  auto hash = alg.Hash();
  if (!hash) return base::Fail(hash.error());
  return KDFeHash(*hash, z, use, party_u_info, party_v_info, bits);
}

}  // namespace tpm::legacy::tpm2
