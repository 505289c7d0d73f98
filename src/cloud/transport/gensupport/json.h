// The JSON form of the API objects that generated JSON clients send.
//
// An API object lists its fields for the encoder (there is no reflection): each Field has the
// object's own name for it, its "json" tag text and a FieldValue that says what the field holds
// (made by Of from the member). Beside the fields an object carries two lists of its own field
// names: ForceSendFields (send these even when empty) and NullFields (send these as null; an
// entry "Field.key" sends that key of a map field as null). MarshalJSON honours both:
//
//   base::Result<std::string> Object::MarshalJSON() const {
//     return gensupport::MarshalJSON({{"Name", "name,omitempty", gensupport::Of(Name)},
//                                     {"Size", "size,omitempty,string", gensupport::Of(Size)}},
//                                    ForceSendFields, NullFields);
//   }
//
// With both lists empty the object is written as a plain JSON encoder writes a tagged record:
// members in field order, "omitempty" fields left out when empty, "string" ones quoted. With
// either list in use the members come out in ascending byte order of their names, and the tags
// must have one of the two forms generated objects use: "<name>,omitempty" or
// "<name>,omitempty,string".
//
// Text is written as the API clients' request bodies are: "<", ">" and "&" as \u003c, \u003e and
// \u0026, invalid UTF-8 as U+FFFD. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace cloud::transport::gensupport {

using JSON = nlohmann::ordered_json;

// What the encoder knows of one field's current value.
struct FieldValue {
  enum class Kind {
    kValue,      // a number, flag, text or nested object: always there
    kReference,  // refers to a value or to nothing
    kInterface,  // holds any JSON value, or nothing
    kList,       // a list, which may be absent as distinct from empty
    kMap,        // a map, which may be absent as distinct from empty
  };
  Kind kind = Kind::kValue;
  // A reference or interface that holds nothing; a list or map that is not there at all.
  bool absent = false;
  // Empty as "omitempty" and the force list understand it: zero numbers, false, "", lists and
  // maps with no entries, absent values. A present reference and a nested object never are.
  bool empty = false;
  // Maps: whether the keys are texts (other keys are written as their decimal text).
  bool text_keys = true;
  // The value as JSON (for a reference, the value it refers to); null when absent.
  JSON json{};
  // Why the value has no JSON form (a nested object that failed, a number that is not finite).
  base::Error err{};
};

// One entry of an object's field table.
struct Field {
  std::string_view name;  // the object's own name, as ForceSendFields and NullFields give it
  std::string_view tag;   // the "json" tag text; "" for none
  FieldValue value;
};

// The object's JSON text (see the file comment). Fails with "malformed json tag: %s" (the whole
// tag) for a tag of another form while a list is in use, "field %q in NullFields has non-empty
// value", "field %q has keys in NullFields but is not a map[string]any" (a map field whose keys
// are not texts), or the error of a field value that has no JSON form; nothing partial is
// returned.
base::Result<std::string> MarshalJSON(std::span<const Field> fields, std::span<const std::string> force_send_fields,
                                      std::span<const std::string> null_fields);
base::Result<std::string> MarshalJSON(std::initializer_list<Field> fields,
                                      std::span<const std::string> force_send_fields,
                                      std::span<const std::string> null_fields);

// ---- Field values of common member types ----

FieldValue Of(bool v);
FieldValue Of(std::string_view v);
inline FieldValue Of(const std::string& v) { return Of(std::string_view(v)); }
inline FieldValue Of(const char* v) { return Of(std::string_view(v)); }
FieldValue OfInt(std::int64_t v);
FieldValue OfUint(std::uint64_t v);
// A value that is not finite has no JSON form: "json: unsupported value: %v".
FieldValue Of(double v);
inline FieldValue Of(float v) { return Of(static_cast<double>(v)); }
template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
FieldValue Of(T v) {
  return OfInt(v);
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
FieldValue Of(T v) {
  return OfUint(v);
}
// Any JSON value, the null value standing for nothing.
FieldValue Of(const JSON& v);

// A nested API object: one with a MarshalJSON() of its own.
template <class T>
concept JSONObject = requires(const T& t) {
  { t.MarshalJSON() } -> std::same_as<base::Result<std::string>>;
};
// The nested object's own JSON, parsed back so that its members keep their order.
FieldValue OfObjectJSON(const base::Result<std::string>& json);
template <JSONObject T>
FieldValue Of(const T& v) {
  return OfObjectJSON(v.MarshalJSON());
}

template <class T>
FieldValue Of(const std::vector<T>& v);
template <class K, class V, class C>
FieldValue Of(const std::map<K, V, C>& v);
template <class T>
FieldValue Of(const std::optional<T>& v);
template <class T>
FieldValue Of(const std::shared_ptr<T>& v);
template <class T>
FieldValue Of(const std::unique_ptr<T>& v);

namespace internal {

template <class T>
struct IsContainer : std::false_type {};
template <class T>
struct IsContainer<std::vector<T>> : std::true_type {};
template <class K, class V, class C>
struct IsContainer<std::map<K, V, C>> : std::true_type {};

// Adds `item`'s JSON to `out`, or keeps its error in `value` (the first one only).
inline void Collect(FieldValue& value, FieldValue item, JSON& out) {
  if (item.err) {
    if (!value.err) value.err = std::move(item.err);
    return;
  }
  out = std::move(item.json);
}

template <class T>
FieldValue Reference(const T* target) {
  if (target == nullptr) return {.kind = FieldValue::Kind::kReference, .absent = true, .empty = true};
  FieldValue inner = Of(*target);
  return {.kind = FieldValue::Kind::kReference, .json = std::move(inner.json), .err = std::move(inner.err)};
}

// An object of `members` in ascending byte order of their names, as maps are written.
JSON ObjectOf(std::map<std::string, JSON> members);

template <class K>
std::string KeyText(const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string(std::string_view(key));
  } else {
    static_assert(std::is_integral_v<K>, "map keys are texts or integers");
    return std::to_string(key);
  }
}

}  // namespace internal

template <class T>
FieldValue Of(const std::vector<T>& v) {
  FieldValue value{.kind = FieldValue::Kind::kList, .empty = v.empty(), .json = JSON::array()};
  for (const T& item : v) internal::Collect(value, Of(item), value.json.emplace_back());
  return value;
}

template <class K, class V, class C>
FieldValue Of(const std::map<K, V, C>& v) {
  FieldValue value{.kind = FieldValue::Kind::kMap,
                   .empty = v.empty(),
                   .text_keys = std::is_convertible_v<const K&, std::string_view>};
  std::map<std::string, JSON> members;
  for (const auto& [key, item] : v) internal::Collect(value, Of(item), members[internal::KeyText(key)]);
  value.json = internal::ObjectOf(std::move(members));
  return value;
}

// An optional list or map is one that may be absent; any other optional value is a reference.
template <class T>
FieldValue Of(const std::optional<T>& v) {
  if constexpr (internal::IsContainer<T>::value) {
    if (v) return Of(*v);
    FieldValue value = Of(T{});
    value.absent = true;
    value.json = nullptr;
    return value;
  } else {
    return internal::Reference(v ? &*v : nullptr);
  }
}

template <class T>
FieldValue Of(const std::shared_ptr<T>& v) {
  return internal::Reference(v.get());
}

template <class T>
FieldValue Of(const std::unique_ptr<T>& v) {
  return internal::Reference(v.get());
}

}  // namespace cloud::transport::gensupport
