#include "crypto/plain_certificate.h"

#include <cstddef>
#include <cstdint>

namespace crypto {
namespace {

constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kUTF8String = 0x0c;
constexpr std::uint8_t kPrintableString = 0x13;
constexpr std::uint8_t kIA5String = 0x16;
constexpr std::uint8_t kUTCTime = 0x17;
constexpr std::uint8_t kGeneralizedTime = 0x18;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kVersionTag = 0xa0;     // [0] EXPLICIT
constexpr std::uint8_t kExtensionsTag = 0xa3;  // [3] EXPLICIT

// Reads strict-DER elements one after another from a byte range: one-byte tags, definite lengths
// in their shortest form.
class Elements {
 public:
  explicit Elements(base::ByteView bytes) : rest_(bytes) {}

  bool Empty() const { return rest_.empty(); }
  // The next element's tag; 0 at the end (no element has tag 0 in DER).
  std::uint8_t PeekTag() const { return rest_.empty() ? 0 : rest_[0]; }

  // Reads the next element if it has `tag`, giving its contents.
  bool Next(std::uint8_t tag, base::ByteView& contents) {
    if (rest_.size() < 2 || rest_[0] != tag) return false;
    std::size_t length = rest_[1];
    std::size_t head = 2;
    if (length >= 0x80) {
      const std::size_t count = length & 0x7f;
      if (count == 0 || count > 3 || rest_.size() < 2 + count || rest_[2] == 0) return false;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
      if (length < 0x80) return false;
      head += count;
    }
    if (rest_.size() - head < length) return false;
    contents = rest_.subspan(head, length);
    rest_ = rest_.subspan(head + length);
    return true;
  }

  // Reads the next element of any one-byte tag but 0 (end of contents).
  bool NextAny(std::uint8_t& tag, base::ByteView& contents) {
    tag = PeekTag();
    return tag != 0 && (tag & 0x1f) != 0x1f && Next(tag, contents);
  }

 private:
  base::ByteView rest_;
};

bool IsIdentifier(base::ByteView oid) {
  if (oid.empty() || (oid.back() & 0x80) != 0) return false;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    const bool starts_subidentifier = i == 0 || (oid[i - 1] & 0x80) == 0;
    if (starts_subidentifier && oid[i] == 0x80) return false;  // a padded subidentifier
  }
  return true;
}

// A non-negative INTEGER in its shortest form, of at most `max_bytes` bytes.
bool IsNonNegativeInteger(base::ByteView n, std::size_t max_bytes) {
  if (n.empty() || n.size() > max_bytes || (n[0] & 0x80) != 0) return false;
  return n.size() == 1 || n[0] != 0 || (n[1] & 0x80) != 0;
}

bool IsBitString(base::ByteView bits) {
  if (bits.empty() || bits[0] > 7) return false;
  return bits.size() > 1 || bits[0] == 0;
}

// Elements whose framing is strict DER all the way down; contents of primitive ones unread.
bool IsWellFramed(base::ByteView bytes, int depth) {
  if (depth > 8) return false;
  Elements elements(bytes);
  while (!elements.Empty()) {
    std::uint8_t tag = 0;
    base::ByteView contents;
    if (!elements.NextAny(tag, contents)) return false;
    if ((tag & 0x20) != 0 && !IsWellFramed(contents, depth + 1)) return false;
  }
  return true;
}

// AlgorithmIdentifier: an identifier, then no parameters, NULL, an identifier (a named curve) or
// a SEQUENCE (kept as its bytes by OpenSSL, so only its framing matters).
bool IsAlgorithm(Elements& outer) {
  base::ByteView algorithm;
  if (!outer.Next(kSequence, algorithm)) return false;
  Elements e(algorithm);
  base::ByteView part;
  if (!e.Next(kObjectIdentifier, part) || !IsIdentifier(part)) return false;
  switch (e.PeekTag()) {
    case 0: return e.Empty();  // no parameters (PeekTag also gives 0 for a byte 0, no DER tag)
    case kNull: return e.Next(kNull, part) && part.empty() && e.Empty();
    case kObjectIdentifier: return e.Next(kObjectIdentifier, part) && IsIdentifier(part) && e.Empty();
    case kSequence: return e.Next(kSequence, part) && IsWellFramed(part, 0) && e.Empty();
    default: return false;
  }
}

bool IsPrintableText(base::ByteView text) {
  if (text.empty()) return false;
  for (std::uint8_t c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Name: a non-empty SEQUENCE OF non-empty SETs OF (identifier, text).
bool IsName(Elements& outer) {
  base::ByteView name;
  if (!outer.Next(kSequence, name) || name.empty()) return false;
  Elements rdns(name);
  while (!rdns.Empty()) {
    base::ByteView rdn;
    if (!rdns.Next(kSet, rdn) || rdn.empty()) return false;
    Elements attributes(rdn);
    while (!attributes.Empty()) {
      base::ByteView attribute;
      if (!attributes.Next(kSequence, attribute)) return false;
      Elements e(attribute);
      base::ByteView part;
      if (!e.Next(kObjectIdentifier, part) || !IsIdentifier(part)) return false;
      const std::uint8_t tag = e.PeekTag();
      if (tag != kPrintableString && tag != kUTF8String && tag != kIA5String) return false;
      if (!e.Next(tag, part) || !IsPrintableText(part) || !e.Empty()) return false;
    }
  }
  return true;
}

bool Digits(base::ByteView text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYMMDDHHMMSSZ" (UTCTime) or "YYYYMMDDHHMMSSZ" (GeneralizedTime), a real date and time.
bool IsTime(Elements& outer) {
  const std::uint8_t tag = outer.PeekTag();
  base::ByteView text;
  if ((tag != kUTCTime && tag != kGeneralizedTime) || !outer.Next(tag, text)) return false;
  const std::size_t year_digits = tag == kUTCTime ? 2 : 4;
  if (text.size() != year_digits + 11 || text.back() != 'Z') return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, year_digits, year) || !Digits(text, year_digits, 2, month) ||
      !Digits(text, year_digits + 2, 2, day) || !Digits(text, year_digits + 4, 2, hour) ||
      !Digits(text, year_digits + 6, 2, minute) || !Digits(text, year_digits + 8, 2, second)) {
    return false;
  }
  if (tag == kUTCTime) year += year < 50 ? 2000 : 1900;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days && hour <= 23 && minute <= 59 && second <= 59;
}

// [3] EXPLICIT SEQUENCE OF Extension, at least one: (identifier, TRUE?, OCTET STRING).
bool IsExtensions(Elements& outer) {
  base::ByteView wrapped, list;
  if (!outer.Next(kExtensionsTag, wrapped)) return false;
  Elements w(wrapped);
  if (!w.Next(kSequence, list) || !w.Empty() || list.empty()) return false;
  Elements extensions(list);
  while (!extensions.Empty()) {
    base::ByteView extension;
    if (!extensions.Next(kSequence, extension)) return false;
    Elements e(extension);
    base::ByteView part;
    if (!e.Next(kObjectIdentifier, part) || !IsIdentifier(part)) return false;
    if (e.PeekTag() == kBoolean && (!e.Next(kBoolean, part) || part.size() != 1 || part[0] != 0xff)) return false;
    if (!e.Next(kOctetString, part) || !e.Empty()) return false;
  }
  return true;
}

bool IsSignedPart(base::ByteView tbs) {
  Elements e(tbs);
  base::ByteView part;
  if (e.PeekTag() == kVersionTag) {
    if (!e.Next(kVersionTag, part)) return false;
    Elements version(part);
    base::ByteView number;
    if (!version.Next(kInteger, number) || !version.Empty() || number.size() != 1 || number[0] > 2) return false;
  }
  if (!e.Next(kInteger, part) || !IsNonNegativeInteger(part, 21)) return false;  // serial
  if (!IsAlgorithm(e) || !IsName(e)) return false;                               // signature, issuer
  base::ByteView validity;
  if (!e.Next(kSequence, validity)) return false;
  Elements times(validity);
  if (!IsTime(times) || !IsTime(times) || !times.Empty()) return false;
  if (!IsName(e)) return false;  // subject
  base::ByteView key;
  if (!e.Next(kSequence, key)) return false;
  Elements k(key);
  if (!IsAlgorithm(k) || !k.Next(kBitString, part) || !IsBitString(part) || !k.Empty()) return false;
  if (e.PeekTag() == kExtensionsTag && !IsExtensions(e)) return false;
  return e.Empty();
}

}  // namespace

bool IsPlainCertificate(base::ByteView der) {
  Elements outer(der);
  base::ByteView certificate;
  if (!outer.Next(kSequence, certificate) || !outer.Empty()) return false;
  Elements e(certificate);
  base::ByteView part;
  if (!e.Next(kSequence, part) || !IsSignedPart(part)) return false;
  if (!IsAlgorithm(e) || !e.Next(kBitString, part) || !IsBitString(part)) return false;
  return e.Empty();
}

}  // namespace crypto
