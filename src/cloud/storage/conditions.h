// Preconditions on an object's generation and metageneration, and customer-supplied encryption
// keys, as they go on the wire: parameters of a JSON API request (through the setters its kind
// offers), headers of an XML read, and the three key headers. Every error here comes before
// anything is sent, and no error text holds a key.
//
// Pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace cloud::platform::http {
class Header;
}  // namespace cloud::platform::http

namespace cloud::storage {

// Preconditions of an object request; a zero field is a condition not set.
struct Conditions {
  std::int64_t GenerationMatch = 0;
  std::int64_t GenerationNotMatch = 0;
  // The object must not exist (sent as a generation match of 0).
  bool DoesNotExist = false;
  std::int64_t MetagenerationMatch = 0;
  std::int64_t MetagenerationNotMatch = 0;

  // "storage: <label>: empty conditions" when none is set; "storage: <label>: multiple conditions
  // specified for generation" (or "... for metageneration") for two of one kind.
  base::Error validate(std::string_view label) const;
};

// The precondition setters that a JSON API request may offer, each taking one signed 64-bit value.
enum class CondSetter : unsigned {
  Generation,
  IfGenerationMatch,
  IfGenerationNotMatch,
  IfMetagenerationMatch,
  IfMetagenerationNotMatch,
  SourceGeneration,
  IfSourceGenerationMatch,
  IfSourceGenerationNotMatch,
  IfSourceMetagenerationMatch,
  IfSourceMetagenerationNotMatch,
};

// A set of setters.
class CondSetters {
 public:
  constexpr CondSetters() = default;
  constexpr CondSetters(std::initializer_list<CondSetter> setters) {
    for (CondSetter s : setters) bits_ |= Bit(s);
  }
  constexpr bool has(CondSetter s) const { return (bits_ & Bit(s)) != 0; }
  friend constexpr bool operator==(CondSetters, CondSetters) = default;

 private:
  static constexpr unsigned Bit(CondSetter s) { return 1u << static_cast<unsigned>(s); }
  unsigned bits_ = 0;
};

// The JSON API request kinds that take preconditions.
enum class ConditionedRequestKind {
  ObjectGet,
  ObjectDelete,
  ObjectPatch,
  ObjectInsert,
  ObjectCompose,
  ObjectRewrite,
  ObjectRestore,
  ObjectMove,
  ComposeSource,  // one source entry of a compose request
  BucketGet,
  BucketDelete,
  BucketPatch,
};

// The setters a request kind offers.
CondSetters offeredSetters(ConditionedRequestKind kind);

// A JSON API request that takes preconditions; the apply functions call only what it offers.
class ConditionedRequest {
 public:
  virtual ~ConditionedRequest() = default;
  virtual ConditionedRequestKind kind() const = 0;
  // REQUIRES: offeredSetters(kind()).has(setter).
  virtual void setCondition(CondSetter setter, std::int64_t value) = 0;
};

// Sets the generation `gen` (when >= 0) and the conditions `conds` (when not null; validated
// first) on `req`. A setter that the request does not offer gives
// "storage: <label>: <name> not supported" ("generation", "ifGenerationMatch", ...,
// "DoesNotExist").
base::Error applyConds(std::string_view label, std::int64_t gen, const Conditions* conds, ConditionedRequest& req);
// The same for the source object of a copy, with the source setters ("source generation",
// "ifSourceGenerationMatch", ...).
base::Error applySourceConds(std::string_view label, std::int64_t gen, const Conditions* conds,
                             ConditionedRequest& req);

// The precondition headers of an XML read of already validated `conds` (null: none). The "not
// match" conditions have no XML form, and a read that holds one is refused, before anything is
// sent, with "storage: NewRangeReader: ifGenerationNotMatch not supported" (or
// "... ifMetagenerationNotMatch ..."), rather than sent without it.
base::Error setConditionsHeaders(platform::http::Header& header, const Conditions* conds);

// The headers of a customer-supplied AES-256 key (none: nothing): the algorithm, the key and its
// SHA-256 digest, both in standard Base64, under "x-hlvn-" (then "copy-source-" for the source of
// a copy). A key that is not 32 bytes long gives "storage: not a 32-byte AES-256 key".
base::Error setEncryptionHeaders(platform::http::Header& header, std::optional<base::ByteView> key, bool copySource);

// The names of the key headers, whose values logs never show.
inline constexpr std::string_view kEncryptionKeyHeader = "x-hlvn-encryption-key";
inline constexpr std::string_view kCopySourceEncryptionKeyHeader = "x-hlvn-copy-source-encryption-key";

}  // namespace cloud::storage
