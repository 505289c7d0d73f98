// A quick structural walk of an X.509 certificate, in place of OpenSSL's decoder where the
// certificate is of the plain form that firmware and most CAs write.
//
// IsPlainCertificate says yes only for one certificate in strict DER, with nothing after it,
// whose every field is of a form OpenSSL's decoder accepts: minimal lengths, non-negative minimal
// integers, well-formed object identifiers and bit strings, names of printable ASCII text
// (PrintableString, UTF8String or IA5String), valid UTCTime or GeneralizedTime dates, and
// extensions of an identifier, an optional TRUE critical flag and an octet string. It allocates
// nothing. A no says nothing about the certificate: anything outside that form (BER lengths,
// other string types, unique identifiers, an empty name) is for OpenSSL's decoder to judge, so a
// caller that gets a no must ask it. The subject key and the extensions' contents are not looked
// into, as OpenSSL's decoder does not look into them either.
//
// A pure function; callable from any thread.
#pragma once

#include "base/bytes.h"

namespace crypto {

bool IsPlainCertificate(base::ByteView der);

}  // namespace crypto
