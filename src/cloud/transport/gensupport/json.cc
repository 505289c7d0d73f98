/*
 * Turns a table of named, tagged field values into JSON text by one of two routes. With neither
 * list in use, EncodePlain reads tags leniently and keeps the table's order. Otherwise MarshalJSON
 * indexes both lists by field name, decides for each field between null, leaving it out and a
 * value, and collects the members in a sorted map. The Of functions carry a failure inside the
 * FieldValue, so it surfaces only when an encoder gets to that value.
 */
#include "cloud/transport/gensupport/json.h"

#include <cmath>
#include <set>
#include <utility>

#include "base/format.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::gensupport {
namespace {

using Kind = FieldValue::Kind;

// The parts of a tag of the two generated forms.
struct JSONTag {
  std::string apiName{};
  bool stringFormat = false;
  bool ignore = false;
};

// "-", "<name>,omitempty" or "<name>,omitempty,string"; anything else is malformed.
base::Result<JSONTag> parseJSONTag(std::string_view tag) {
  if (tag == "-") return JSONTag{.ignore = true};
  const auto comma = tag.find(',');
  if (comma == std::string_view::npos || comma == 0) {
    return base::Fail(base::Errorf("malformed json tag: %s", tag));
  }
  JSONTag parsed{.apiName = std::string(tag.substr(0, comma))};
  const std::string_view options = tag.substr(comma + 1);
  // The options must match as a whole: "size,string" leaves "string" here and is refused, and so
  // is a third option after "omitempty,string".
  if (options == "omitempty,string") {
    parsed.stringFormat = true;
  } else if (options != "omitempty") {
    return base::Fail(base::Errorf("malformed json tag: %s", tag));
  }
  return parsed;
}

// The replace handler puts U+FFFD for invalid UTF-8, where the library's default handler would
// throw.
std::string Dump(const JSON& v) { return v.dump(-1, ' ', false, JSON::error_handler_t::replace); }

// A value with the string option in the plain encoder: scalars become the text of their JSON.
bool Quotable(const FieldValue& v) {
  // A reference to nothing has null as its json and fails this test, so it is written as null, not
  // as "null".
  return (v.kind == Kind::kValue || v.kind == Kind::kReference) &&
         (v.json.is_number() || v.json.is_boolean() || v.json.is_string());
}

// The plain encoding of a tagged record: members in field order under the tag's name (the
// field's own name when the tag gives none), "omitempty" and "string" honoured, other options
// ignored, "-" left out.
base::Result<std::string> EncodePlain(std::span<const Field> fields) {
  JSON out = JSON::object();
  for (const Field& f : fields) {
    if (f.tag == "-") continue;
    const auto comma = f.tag.find(',');
    std::string_view name = f.tag.substr(0, comma);
    bool omitempty = false;
    bool quoted = false;
    // Takes one option per turn: for "omitempty,string" the first turn sets omitempty and leaves
    // "string", the second sets quoted and leaves "", which ends the loop.
    for (std::string_view rest = comma == std::string_view::npos ? "" : f.tag.substr(comma + 1); !rest.empty();) {
      const auto next = rest.find(',');
      const std::string_view option = rest.substr(0, next);
      omitempty = omitempty || option == "omitempty";
      quoted = quoted || option == "string";
      rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    }
    if (name.empty()) name = f.name;
    if (omitempty && f.value.empty) continue;
    if (f.value.err) return base::Fail(f.value.err);
    // Dump gives the value's JSON text and JSON() makes a string of that: 7 becomes "7". A text
    // keeps its own quotes inside the string, unlike in formatAsString.
    out[std::string(name)] = quoted && Quotable(f.value) ? JSON(Dump(f.value.json)) : f.value.json;
  }
  return halvaneapi::internal::EncodeJSON(out);
}

// Whether a field goes into the encoding at all: never an absent reference or interface, even
// when forced; otherwise when forced or not empty.
bool includeField(const FieldValue& v, bool forced) {
  if ((v.kind == Kind::kReference || v.kind == Kind::kInterface) && v.absent) return false;
  return forced || !v.empty;
}

// The string option's text: a text as itself, anything else as its JSON text (a 64-bit number
// as its decimal digits).
std::string formatAsString(const JSON& v) { return v.is_string() ? v.get<std::string>() : Dump(v); }

}  // namespace

namespace internal {

// std::map iterates in byte order of its keys and the ordered JSON object keeps insertion order,
// so copying member by member gives sorted output.
JSON ObjectOf(std::map<std::string, JSON> members) {
  JSON out = JSON::object();
  for (auto& [name, value] : members) out[name] = std::move(value);
  return out;
}

}  // namespace internal

base::Result<std::string> MarshalJSON(std::span<const Field> fields, std::span<const std::string> force_send_fields,
                                      std::span<const std::string> null_fields) {
  if (force_send_fields.empty() && null_fields.empty()) return EncodePlain(fields);

  // These sets hold views into the caller's strings, which must stay unchanged for the length of
  // the call.
  const std::set<std::string_view> forced(force_send_fields.begin(), force_send_fields.end());
  std::set<std::string_view> nulls;
  std::map<std::string_view, std::set<std::string_view>> nullKeys;  // map field -> its null keys
  for (const std::string& entry : null_fields) {
    const auto dot = entry.find('.');
    if (dot == std::string::npos) {
      nulls.insert(entry);
    } else {
      nullKeys[std::string_view(entry).substr(0, dot)].insert(std::string_view(entry).substr(dot + 1));
    }
  }

  std::map<std::string, JSON> members;
  for (const Field& f : fields) {
    // An untagged field is skipped here, whereas EncodePlain writes it under its own name.
    if (f.tag.empty()) continue;
    base::Result<JSONTag> tag = parseJSONTag(f.tag);
    if (!tag) return base::Fail(tag.error());
    if (tag->ignore) continue;
    const FieldValue& v = f.value;
    // Null requests are settled before includeField, which would drop an absent reference. A name
    // in both lists therefore comes out as null.
    if (nulls.contains(f.name)) {
      if (!v.empty) return base::Fail(base::Errorf("field %q in NullFields has non-empty value", f.name));
      members[tag->apiName] = nullptr;
      continue;
    }
    // A "Field.key" entry alone does not bring its map in: an empty map that is not forced is left
    // out together with its null keys.
    if (!includeField(v, forced.contains(f.name))) continue;
    if (v.err) return base::Fail(v.err);
    const auto keys = nullKeys.find(f.name);
    if (v.kind == Kind::kMap && keys != nullKeys.end()) {
      if (!v.text_keys) {
        return base::Fail(base::Errorf("field %q has keys in NullFields but is not a map[string]any", f.name));
      }
      std::map<std::string, JSON> entries;
      if (!v.absent) {
        for (const auto& [key, value] : v.json.items()) entries[key] = value;
      }
      // Written after the map's own entries, so a null key replaces an entry of the same name; an
      // absent map yields just the null keys.
      for (const std::string_view key : keys->second) entries[std::string(key)] = nullptr;
      members[tag->apiName] = internal::ObjectOf(std::move(entries));
    } else if (v.kind == Kind::kMap && v.absent) {
      // An absent map or list carries null as its json, so a forced one needs its empty form
      // written out.
      members[tag->apiName] = JSON::object();
    } else if (v.kind == Kind::kList && v.absent) {
      members[tag->apiName] = JSON::array();
    } else if (tag->stringFormat) {
      members[tag->apiName] = formatAsString(v.json);
    } else {
      members[tag->apiName] = v.json;
    }
  }
  return halvaneapi::internal::EncodeJSON(internal::ObjectOf(std::move(members)));
}

base::Result<std::string> MarshalJSON(std::initializer_list<Field> fields,
                                      std::span<const std::string> force_send_fields,
                                      std::span<const std::string> null_fields) {
  return MarshalJSON(std::span<const Field>(fields.begin(), fields.size()), force_send_fields, null_fields);
}

FieldValue Of(bool v) { return {.empty = !v, .json = v}; }
FieldValue Of(std::string_view v) { return {.empty = v.empty(), .json = std::string(v)}; }
FieldValue OfInt(std::int64_t v) { return {.empty = v == 0, .json = v}; }
FieldValue OfUint(std::uint64_t v) { return {.empty = v == 0, .json = v}; }

FieldValue Of(double v) {
  // empty stays false beside the error, so omitempty cannot drop the field before the encoder sees
  // the failure.
  if (!std::isfinite(v)) return {.err = base::Errorf("json: unsupported value: %v", v)};
  return {.empty = v == 0, .json = v};
}

FieldValue Of(const JSON& v) {
  return {.kind = Kind::kInterface, .absent = v.is_null(), .empty = v.is_null(), .json = v};
}

FieldValue OfObjectJSON(const base::Result<std::string>& json) {
  if (!json) return {.err = json.error()};
  base::Result<JSON> parsed = platform::strictjson::ParseToJSON(*json);
  if (!parsed) return {.err = parsed.error()};
  // empty stays false, so a nested object is written even when it is {}.
  return {.json = std::move(*parsed)};
}

}  // namespace cloud::transport::gensupport
