/*
 * Turns the embedded gzip blob into lookup maps: BuildTables inflates, parses and indexes it,
 * Builtin does that once and keeps the result, and IdOf and KeyOf look names and ids up in it.
 * BuildTables reports failure through its return value and error text; Builtin is what makes that
 * failure fatal.
 */
#include "debug/talvex/builtindata/builtindata.h"

#include <string>

#include "base/gunzip/gunzip.h"
#include "base/log/log.h"
#include "debug/talvex/builtindata/embedded.h"

namespace debug::talvex::builtindata {

std::optional<Tables> BuildTables(std::string_view gzipped, std::string* error) {
  base::Result<std::string> serialized = base::gunzip::Gunzip(gzipped, kMaxInflatedSize);
  if (!serialized) {
    *error = serialized.error().message();
    return std::nullopt;
  }
  TagMetadataCollection collection;
  if (!collection.ParseFromString(*serialized)) {
    *error = "the tag metadata collection does not parse";
    return std::nullopt;
  }
  Tables tables;
  for (const TagMetadata& m : collection.tag_metadata()) {
    // emplace keeps an entry already there, so for a repeated key or id the first one in the
    // collection wins.
    tables.id_by_key.emplace(m.key(), m.key_id());
    tables.key_by_id.emplace(m.key_id(), m.key());
    tables.metadata_by_id.emplace(m.key_id(), m);
  }
  return tables;
}

void FailUnreadable(std::string_view error) {
  base::log::Exitf("Cannot read Talvex tag metadata: %s", error);
}

const Tables& Builtin() {
  static const Tables* tables = [] {
    std::string error;
    auto built = BuildTables(EmbeddedMetadata(), &error);
    // FailUnreadable does not return, so built holds a value below.
    if (!built) FailUnreadable(error);
    return new Tables(std::move(*built));
  }();
  return *tables;
}

std::optional<KeyId> IdOf(std::string_view key) {
  const auto& ids = Builtin().id_by_key;
  // The map is searched by std::string, so the view is copied for the lookup.
  auto it = ids.find(std::string(key));
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> KeyOf(KeyId id) {
  const auto& keys = Builtin().key_by_id;
  auto it = keys.find(id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

}  // namespace debug::talvex::builtindata
