/*
 * Decides whether a message type's marked fields are hidden, by hashing the directory of its
 * schema file and looking that digest up among the allowed packages. The answer is cached by
 * descriptor pointer.
 */
#include "base/protogoreflect/protogoreflect.h"

#include <google/protobuf/descriptor.h>

namespace base::protogoreflect {

Digest Hash(std::string_view text) {
  using U128 = unsigned __int128;
  const U128 kOffset = (static_cast<U128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const U128 kPrime = (static_cast<U128>(1) << 88) | 0x13b;
  U128 h = kOffset;
  for (unsigned char c : text) {
    // FNV-1a mixes the byte in before multiplying; the reverse order would give different digests.
    // The product wraps modulo 2^128.
    h ^= c;
    h *= kPrime;
  }
  Digest out;
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h);
    h >>= 8;
  }
  return out;
}

std::span<const AllowEntry> BuiltinAllowSet() { return {}; }

std::string ImportPath(const google::protobuf::Descriptor* type) {
  const std::string& file = type->file()->name();
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

FieldHider::FieldHider(std::span<const AllowEntry> allow_set) {
  // Only the package digest counts; an entry's file and library do not affect the decision.
  for (const AllowEntry& entry : allow_set) packages_.insert(entry.package);
}

bool FieldHider::UnexportField(const google::protobuf::Descriptor* type, int /*field_index*/) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = cache_.find(type); it != cache_.end()) return it->second;
  }
  // Computed without the lock, so two threads may both do it; they reach the same answer and
  // emplace keeps the first.
  const bool hide = !packages_.contains(Hash(ImportPath(type)));
  std::lock_guard<std::mutex> lock(mu_);
  cache_.emplace(type, hide);
  return hide;
}

std::size_t FieldHider::CachedTypes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cache_.size();
}

FieldHider& DefaultFieldHider() {
  static auto* hider = new FieldHider(BuiltinAllowSet());
  return *hider;
}

}  // namespace base::protogoreflect
