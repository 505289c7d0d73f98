// builtindata: the built-in stats-tag key metadata (tags_metadata.textproto, encoded and gzipped
// at build time and embedded) and the tables of key names and ids made from it.
//
// The metadata is inflated, parsed and indexed on first use, under a one-time guard, so a program
// that reads no tag never pays for it. Metadata that does not inflate or parse ends the process
// with "Cannot read Talvex tag metadata:" and the error. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "debug/talvex/builtindata/tags_metadata.pb.h"

namespace debug::talvex::builtindata {

using KeyId = std::int32_t;
inline constexpr KeyId kUnknownKeyId = 0;

struct Tables {
  std::unordered_map<std::string, KeyId> id_by_key;
  std::unordered_map<KeyId, std::string> key_by_id;
  std::unordered_map<KeyId, TagMetadata> metadata_by_id;
};

// The tables of the built-in metadata.
const Tables& Builtin();

// The id of `key`, or nullopt when it has none.
std::optional<KeyId> IdOf(std::string_view key);
// The key name of `id`, or nullopt.
std::optional<std::string> KeyOf(KeyId id);

// The most bytes the metadata may inflate to: many times its size, far below what would hurt.
inline constexpr std::size_t kMaxInflatedSize = 1 << 20;

// Builds the tables from a gzipped serialized TagMetadataCollection (the embedded form); an error
// text when it does not inflate (within kMaxInflatedSize) or parse.
std::optional<Tables> BuildTables(std::string_view gzipped, std::string* error);

// Ends the process as unreadable built-in metadata does ("Cannot read Talvex tag metadata: ...").
[[noreturn]] void FailUnreadable(std::string_view error);

}  // namespace debug::talvex::builtindata
