// base::protogoreflect: the decision whether generic reflection-based code may see the marked
// fields of a generated message type, by a built-in allow-set of package digests.
//
// C++ protocol buffers have no process-wide field hook in a reflection facility, so no runtime
// consults this decision; it is kept, with its digest and allow-set, for code that walks
// messages generically and wants the same answer. Thread-safe: the allow-set is read-only and
// the decision cache is guarded by its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace google::protobuf {
class Descriptor;
}  // namespace google::protobuf

namespace base::protogoreflect {

// A 128-bit FNV-1a digest, most significant byte first.
using Digest = std::array<std::uint8_t, 16>;

// The FNV-1a 128-bit hash of `text` (the published offset basis and prime, byte by byte).
Digest Hash(std::string_view text);

// One entry of the allow-set: the digests of a package of generated messages and of one of
// its schema files, and the generic reflection library (1 to 28) that may see its fields.
struct AllowEntry {
  Digest package;
  Digest file;
  int library = 0;
};

// The built-in allow-set (empty in this build: every marked field is hidden).
std::span<const AllowEntry> BuiltinAllowSet();

// The import path of a message type's package: the directory of its schema file
// ("base/status/proto" for "base/status/proto/status.proto").
std::string ImportPath(const google::protobuf::Descriptor* type);

// Decides, once per message type, whether its marked fields are hidden.
class FieldHider {
 public:
  explicit FieldHider(std::span<const AllowEntry> allow_set);
  // True (hide) unless the digest of the type's import path is in the allow-set; the answer
  // is cached per type. `field_index` is not used.
  bool UnexportField(const google::protobuf::Descriptor* type, int field_index);
  // How many types have a cached answer.
  std::size_t CachedTypes() const;

 private:
  std::set<Digest> packages_;  // read-only after construction
  mutable std::mutex mu_;
  std::unordered_map<const google::protobuf::Descriptor*, bool> cache_;  // guarded by mu_
};

// The process-wide decision over the built-in allow-set.
FieldHider& DefaultFieldHider();

}  // namespace base::protogoreflect
