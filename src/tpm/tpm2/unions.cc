/*
 * Implements the typed accessors of the TPM unions. Each one passes Member the selectors it
 * accepts, the member type to fetch and the word for the error text. Member needs both a matching
 * selector and a stored value of that type; otherwise it returns the "did not contain" error. On
 * success the pointer leads into the union itself, so writes change the union, and the pointer
 * must not outlive it or a reassignment of it.
 */
#include "tpm/tpm2/unions.h"

namespace tpm::tpm2 {

// Covers the four block ciphers at once, since they share one member type. With selector SM4 (19),
// both Sym and SM4 succeed and AES fails.
base::Result<TPMKeyBits*> TPMUSymKeyBits::Sym() {
  return Member<TPMKeyBits>({TPMAlgTDES, TPMAlgAES, TPMAlgSM4, TPMAlgCamellia}, "sym");
}
base::Result<TPMKeyBits*> TPMUSymKeyBits::AES() { return Member<TPMKeyBits>({TPMAlgAES}, "aes"); }
base::Result<TPMKeyBits*> TPMUSymKeyBits::TDES() { return Member<TPMKeyBits>({TPMAlgTDES}, "tdes"); }
base::Result<TPMKeyBits*> TPMUSymKeyBits::SM4() { return Member<TPMKeyBits>({TPMAlgSM4}, "sm4"); }
base::Result<TPMKeyBits*> TPMUSymKeyBits::Camellia() {
  return Member<TPMKeyBits>({TPMAlgCamellia}, "camellia");
}
// XOR stores a hash identifier instead of a key size, so it is left out of Sym.
base::Result<TPMAlgID*> TPMUSymKeyBits::XOR() { return Member<TPMAlgID>({TPMAlgXOR}, "xor"); }

base::Result<TPMAlgID*> TPMUSymMode::Sym() {
  return Member<TPMAlgID>({TPMAlgTDES, TPMAlgAES, TPMAlgSM4, TPMAlgCamellia}, "sym");
}
base::Result<TPMAlgID*> TPMUSymMode::AES() { return Member<TPMAlgID>({TPMAlgAES}, "aes"); }
base::Result<TPMAlgID*> TPMUSymMode::TDES() { return Member<TPMAlgID>({TPMAlgTDES}, "tdes"); }
base::Result<TPMAlgID*> TPMUSymMode::SM4() { return Member<TPMAlgID>({TPMAlgSM4}, "sm4"); }
base::Result<TPMAlgID*> TPMUSymMode::Camellia() {
  return Member<TPMAlgID>({TPMAlgCamellia}, "camellia");
}

base::Result<TPMSKDFSchemeMGF1*> TPMUKDFScheme::MGF1() {
  return Member<TPMSKDFSchemeMGF1>({TPMAlgMGF1}, "mgf1");
}
base::Result<TPMSKDFSchemeECDH*> TPMUKDFScheme::ECDH() {
  return Member<TPMSKDFSchemeECDH>({TPMAlgECDH}, "ecdh");
}
base::Result<TPMSKDFSchemeKDF1SP80056A*> TPMUKDFScheme::KDF1SP80056A() {
  return Member<TPMSKDFSchemeKDF1SP80056A>({TPMAlgKDF1SP80056A}, "kdf1sp80056a");
}
base::Result<TPMSKDFSchemeKDF2*> TPMUKDFScheme::KDF2() {
  return Member<TPMSKDFSchemeKDF2>({TPMAlgKDF2}, "kdf2");
}
base::Result<TPMSKDFSchemeKDF1SP800108*> TPMUKDFScheme::KDF1SP800108() {
  return Member<TPMSKDFSchemeKDF1SP800108>({TPMAlgKDF1SP800108}, "kdf1sp800108");
}

base::Result<TPMSSigSchemeRSASSA*> TPMUAsymScheme::RSASSA() {
  return Member<TPMSSigSchemeRSASSA>({TPMAlgRSASSA}, "rsassa");
}
// The RSAES member has no fields; success merely tells that the scheme was selected.
base::Result<TPMSEncSchemeRSAES*> TPMUAsymScheme::RSAES() {
  return Member<TPMSEncSchemeRSAES>({TPMAlgRSAES}, "rsaes");
}
base::Result<TPMSSigSchemeRSAPSS*> TPMUAsymScheme::RSAPSS() {
  return Member<TPMSSigSchemeRSAPSS>({TPMAlgRSAPSS}, "rsapss");
}
base::Result<TPMSEncSchemeOAEP*> TPMUAsymScheme::OAEP() {
  return Member<TPMSEncSchemeOAEP>({TPMAlgOAEP}, "oaep");
}
base::Result<TPMSSigSchemeECDSA*> TPMUAsymScheme::ECDSA() {
  return Member<TPMSSigSchemeECDSA>({TPMAlgECDSA}, "ecdsa");
}
base::Result<TPMSKeySchemeECDH*> TPMUAsymScheme::ECDH() {
  return Member<TPMSKeySchemeECDH>({TPMAlgECDH}, "ecdh");
}
base::Result<TPMSSchemeECDAA*> TPMUAsymScheme::ECDAA() {
  return Member<TPMSSchemeECDAA>({TPMAlgECDAA}, "ecdaa");
}

}  // namespace tpm::tpm2
