// strictjson: reading JSON documents from outside peers (credentials files, token and metadata
// answers, command output) exactly, and writing JSON in the order it was built.
//
// Document::Parse checks the whole input against RFC 8259 before anything reads it: invalid
// UTF-8, nesting deeper than kMaxDepth, a bad number or trailing text are errors, and nothing
// here throws. A Value is a view of one node of its Document and keeps the exact input bytes it
// was read from (`raw`), so a nested document can be handed on byte for byte.
//
// Reader fills a record from an object with typed getters: a member that is absent or null
// leaves the field as it was; a member of the wrong type (a quoted number, a fraction for an
// integer, a number out of the field's range) is an error that names the member's path. Member
// names match exactly; CaseInsensitive() opts in to a second, case-insensitive look-up after the
// exact one. When a name occurs twice in one object, the last occurrence counts.
//
// Documents and Values are immutable once parsed; a Reader belongs to one thread. For an input
// that may be large and hostile, Outline (outline.h) checks it alike at a fraction of the memory.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace cloud::platform::strictjson {

inline constexpr int kMaxDepth = 256;
// Parse's error for a document nested deeper than kMaxDepth (its text also gives the offset).
inline constexpr base::Sentinel kErrTooDeep{"json: nesting too deep"};

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array" or "object".
std::string_view KindName(Kind kind);

class Document;

// One node of a parsed Document. Valid as long as its Document lives.
class Value {
 public:
  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }
  // The exact bytes of the input that this value was read from (without surrounding blanks).
  std::string_view raw() const;

  // REQUIRES: kind() == kBool.
  bool Bool() const;
  // The decoded text. REQUIRES: kind() == kString.
  const std::string& String() const;

  // Arrays: the number of elements and one of them. REQUIRES: kind() == kArray, i < size().
  // Objects: size() is the number of members (duplicates counted).
  std::size_t size() const;
  Value at(std::size_t i) const;

  // Objects: the member's name and value by position, in input order.
  // REQUIRES: kind() == kObject, i < size().
  const std::string& name(std::size_t i) const;
  Value member(std::size_t i) const;
  // The value of the last member named exactly `name`, or nothing (also for a non-object).
  std::optional<Value> Find(std::string_view name) const;
  // Find, then, when nothing matched, the last member whose name equals `name` ignoring ASCII
  // letter case.
  std::optional<Value> FindFold(std::string_view name) const;

 private:
  friend class Document;
  Value(const void* doc, std::size_t node) : doc_(doc), node_(node) {}
  const void* doc_;
  std::size_t node_;
};

class Document {
 public:
  // Parses and checks the whole of `input` (copied). The error says what is wrong and at which
  // byte offset.
  static base::Result<Document> Parse(std::string_view input);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;
  // The input as it was given.
  std::string_view input() const;

  struct Impl;  // the input and its nodes; defined in the .cc

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Fills fields from the members of one object (see the file comment). After the first error
// every getter does nothing, so a caller lists its getters and checks Err() once.
class Reader {
 public:
  // Reads the object `v`, whose position in the document `path` names in errors ("" for the
  // top level). A null `v` reads as an object with no members; any other non-object is an error.
  explicit Reader(const Value& v, std::string path = "");

  // Later look-ups also try a case-insensitive match when no member matches exactly.
  Reader& CaseInsensitive();

  Reader& String(std::string_view name, std::string& out);
  Reader& Bool(std::string_view name, bool& out);
  // Sets `out` when the member is present and not null, so absence stays visible.
  Reader& Bool(std::string_view name, std::optional<bool>& out);
  Reader& Double(std::string_view name, double& out);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Reader& Int(std::string_view name, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v;
      if (ReadSigned(name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), IntTypeName<T>(), v)) {
        out = static_cast<T>(v);
      }
    } else {
      std::uint64_t v;
      if (ReadUnsigned(name, std::numeric_limits<T>::max(), IntTypeName<T>(), v)) out = static_cast<T>(v);
    }
    return *this;
  }
  // A 64-bit integer given as a JSON number or as a text of its decimal digits (with a leading
  // "-" for a negative one), the form JSON APIs use for values a double cannot hold.
  Reader& Int64Text(std::string_view name, std::int64_t& out);
  Reader& Uint64Text(std::string_view name, std::uint64_t& out);
  // An array of texts (null elements read as "").
  Reader& Strings(std::string_view name, std::vector<std::string>& out);
  // An object whose members are all texts.
  Reader& StringMap(std::string_view name, std::map<std::string, std::string>& out);
  // The member's exact input bytes, whatever its type.
  Reader& Raw(std::string_view name, std::string& out);
  // Any value, for the caller to read further.
  Reader& Any(std::string_view name, std::optional<Value>& out);
  // A nested object: `read` is called with a Reader for it when the member is present and not
  // null (and `present`, if given, set to true).
  Reader& Object(std::string_view name, const std::function<void(Reader&)>& read, bool* present = nullptr);
  // An array of objects: `read` is called once per element, in order.
  Reader& Objects(std::string_view name, const std::function<void(Reader&)>& read);

  // The first error, or the empty error.
  base::Error Err() const { return err_; }
  // The path of a member of this object, as errors name it.
  std::string PathOf(std::string_view name) const;

 private:
  template <class T>
  static constexpr const char* IntTypeName() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64";
    } else {
      return sizeof(T) == 1 ? "uint8" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 4 ? "uint32" : "uint64";
    }
  }
  // The member to read, or nothing when it is absent or null or an error was recorded.
  std::optional<Value> Lookup(std::string_view name) const;
  void TypeError(std::string_view name, const Value& v, std::string_view type);
  bool ReadSigned(std::string_view name, std::int64_t min, std::int64_t max, const char* type, std::int64_t& out);
  bool ReadUnsigned(std::string_view name, std::uint64_t max, const char* type, std::uint64_t& out);

  std::optional<Value> object_;  // nothing for a null object
  std::string path_;
  bool fold_ = false;
  base::Error err_;
};

// The error of a value of the wrong type at `path` ("" for the top level), in the words the
// Reader uses: `json: cannot unmarshal <kind> into member "<path>" of type <type>`.
base::Error UnmarshalTypeError(const Value& v, std::string_view path, std::string_view type);

// A generic value of the node: objects keep their members in input order (a repeated name keeps
// its last value), integers that fit 64 bits stay integers, other numbers become doubles.
nlohmann::ordered_json ToJSON(const Value& v);
// The same with object members in sorted order (a repeated name keeps its last value).
nlohmann::json ToSortedJSON(const Value& v);
// The generic value of a number's text, as ToJSON makes it: an integer that fits 64 bits stays
// an integer; any other number becomes the nearest double (infinite beyond the double range).
nlohmann::json NumberToJSON(std::string_view raw);
// Parses `input` (checked as Document::Parse does) into a generic value.
base::Result<nlohmann::ordered_json> ParseToJSON(std::string_view input);

// Writes a value compactly, members in their order, "<", ">" and "&" unescaped, invalid UTF-8
// in texts replaced by U+FFFD. Never throws.
std::string Write(const nlohmann::ordered_json& value);

}  // namespace cloud::platform::strictjson
