// Typed TPM unions: a selector (the algorithm that says which member is present) and the member
// itself, with accessors that hand out the member only when the selector names it.
//
// A union is a value used by one thread at a time (or shared read-only).
#pragma once

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tpm/tpm2/constants.h"
#include "tpm/tpmutil/pack.h"

namespace tpm::tpm2 {

// Scheme members of the KDF and asymmetric-scheme unions.
struct TPMSKDFSchemeMGF1 {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSKDFSchemeECDH {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSKDFSchemeKDF1SP80056A {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSKDFSchemeKDF2 {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSKDFSchemeKDF1SP800108 {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSSigSchemeRSASSA {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSSigSchemeRSAPSS {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSEncSchemeOAEP {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSSigSchemeECDSA {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSKeySchemeECDH {
  TPMAlgID HashAlg{};
  static auto Fields(auto& self) { return std::tie(self.HashAlg); }
};
struct TPMSEncSchemeRSAES {
  static auto Fields(auto&) { return std::tie(); }
};
struct TPMSSchemeECDAA {
  TPMAlgID HashAlg{};
  std::uint16_t Count = 0;
  static auto Fields(auto& self) { return std::tie(self.HashAlg, self.Count); }
};

// A selector paired with one of `Members` (or with nothing: the NULL member). Whoever builds a
// union pairs the selector with the member type it names.
template <class... Members>
class Union {
 public:
  Union() = default;
  template <class M>
  Union(TPMAlgID selector, M member) : selector_(selector), contents_(std::move(member)) {}

  TPMAlgID selector() const { return selector_; }

  // Writes the member's wire form (nothing for the NULL member).
  base::Error TPMMarshal(tpmutil::Writer& w) const {
    return std::visit(
        [&](const auto& m) -> base::Error {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, std::monostate>) {
            return {};
          } else {
            auto bytes = tpmutil::Pack(m);
            if (!bytes) return bytes.error();
            w.insert(w.end(), bytes->begin(), bytes->end());
            return {};
          }
        },
        contents_);
  }

 protected:
  // The member of type M when the selector is one of `accepted`; otherwise the error
  // "did not contain <word> (selector value was N)".
  template <class M>
  base::Result<M*> Member(std::initializer_list<TPMAlgID> accepted, std::string_view word) {
    for (TPMAlgID a : accepted) {
      if (a != selector_) continue;
      if (M* m = std::get_if<M>(&contents_)) return m;
    }
    return base::Fail(
        base::Errorf("did not contain %s (selector value was %v)", word, selector_));
  }

 private:
  TPMAlgID selector_{};
  std::variant<std::monostate, Members...> contents_;
};

// TPMU_SYM_KEY_BITS: the key size of a block cipher, or the hash of XOR obfuscation.
class TPMUSymKeyBits : public Union<TPMKeyBits, TPMAlgID> {
 public:
  using Union::Union;
  base::Result<TPMKeyBits*> Sym();
  base::Result<TPMKeyBits*> AES();
  base::Result<TPMKeyBits*> TDES();
  base::Result<TPMKeyBits*> SM4();
  base::Result<TPMKeyBits*> Camellia();
  base::Result<TPMAlgID*> XOR();
};

// TPMU_SYM_MODE: the block-cipher mode.
class TPMUSymMode : public Union<TPMAlgID> {
 public:
  using Union::Union;
  base::Result<TPMAlgID*> Sym();
  base::Result<TPMAlgID*> AES();
  base::Result<TPMAlgID*> TDES();
  base::Result<TPMAlgID*> SM4();
  base::Result<TPMAlgID*> Camellia();
};

// TPMU_SYM_DETAILS: empty for every algorithm the TPM defines.
class TPMUSymDetails : public Union<> {
 public:
  using Union::Union;
};

// TPMU_KDF_SCHEME.
class TPMUKDFScheme
    : public Union<TPMSKDFSchemeMGF1, TPMSKDFSchemeECDH, TPMSKDFSchemeKDF1SP80056A,
                   TPMSKDFSchemeKDF2, TPMSKDFSchemeKDF1SP800108> {
 public:
  using Union::Union;
  base::Result<TPMSKDFSchemeMGF1*> MGF1();
  base::Result<TPMSKDFSchemeECDH*> ECDH();
  base::Result<TPMSKDFSchemeKDF1SP80056A*> KDF1SP80056A();
  base::Result<TPMSKDFSchemeKDF2*> KDF2();
  base::Result<TPMSKDFSchemeKDF1SP800108*> KDF1SP800108();
};

// TPMU_ASYM_SCHEME.
class TPMUAsymScheme
    : public Union<TPMSSigSchemeRSASSA, TPMSEncSchemeRSAES, TPMSSigSchemeRSAPSS,
                   TPMSEncSchemeOAEP, TPMSSigSchemeECDSA, TPMSKeySchemeECDH, TPMSSchemeECDAA> {
 public:
  using Union::Union;
  base::Result<TPMSSigSchemeRSASSA*> RSASSA();
  base::Result<TPMSEncSchemeRSAES*> RSAES();
  base::Result<TPMSSigSchemeRSAPSS*> RSAPSS();
  base::Result<TPMSEncSchemeOAEP*> OAEP();
  base::Result<TPMSSigSchemeECDSA*> ECDSA();
  base::Result<TPMSKeySchemeECDH*> ECDH();
  base::Result<TPMSSchemeECDAA*> ECDAA();
};

}  // namespace tpm::tpm2
