/*
 * Packs a HOKL, its owner and its setter type into one 64-bit hash. HashAttributeSetterTyped
 * settles the type first, from the scheme or the experimental prefix where needed, and then picks
 * one of three ways to treat a missing owner: extract it from the HOKL, leave it out and mark the
 * hash, or, for workbench HOKLs, decide by prefix. The type sits from bit 52 up, above the
 * fingerprint bits.
 */
#include <algorithm>

#include "base/fingerprint2011/fingerprint2011.h"
#include "privacy/attributesetterutils/attributesetterutils.h"
#include "privacy/attributesetterutils/collection_names.h"

namespace privacy::attributesetterutils {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kInvalidOwner = "invalid-owner";
constexpr int kTypeShift = 52;
// The owner takes bits 0 to 27, which leaves bits 28 to 51 for the HOKL when both are present.
constexpr std::uint64_t kOwnerBits = (std::uint64_t{1} << 28) - 1;
constexpr std::uint64_t kHoklBits = (std::uint64_t{1} << kTypeShift) - 1;
// Added to the type before the shift, so it lands on bit 59. The largest type used here, 127, is
// 0x7f and stays below it, so a marked type cannot equal an unmarked one.
constexpr std::uint32_t kWithoutOwnerMark = 0x80;

std::uint64_t Fingerprint(std::string_view s) { return base::fingerprint2011::Hash(base::AsBytes(s)); }

std::uint64_t TypeBits(std::uint32_t type) { return std::uint64_t{type} << kTypeShift; }

std::uint64_t HashWithOwner(std::string_view hokl, std::string_view owner, std::int32_t type) {
  // The three masks do not overlap, so OR loses nothing. Type 1 contributes 0x0010000000000000.
  // Hashes of the same owner share their low 28 bits whatever the HOKL is.
  return (Fingerprint(owner) & kOwnerBits) | (Fingerprint(hokl) & kHoklBits & ~kOwnerBits) |
         TypeBits(static_cast<std::uint32_t>(type));
}

std::uint64_t HashWithoutOwner(std::string_view hokl, std::int32_t type) {
  // With no owner to store, the HOKL fingerprint fills all 52 low bits. Type 127 becomes 0xff
  // here, giving 0x0ff0000000000000 as its type part.
  return (Fingerprint(hokl) & kHoklBits) | TypeBits(static_cast<std::uint32_t>(type) | kWithoutOwnerMark);
}

// The type of a HOKL's scheme; 127 for a scheme not in the table.
std::int32_t TypeOfScheme(std::string_view scheme) {
  const auto* row = std::find_if(kCollectionNames.begin(), kCollectionNames.end(),
                                 [&](const CollectionName& c) { return c.scheme == scheme; });
  return row == kCollectionNames.end() ? ENCODED_SETTER_TYPE_OTHER : row->type;
}

// Where the owner begins in a HOKL of this type: right after its scheme's "://".
std::size_t OwnerStart(std::int32_t type) {
  // These two types have no row in the table, so they must be answered before the lookup.
  if (type == ENCODED_SETTER_TYPE_EXPERIMENTAL_CLIENT || type == ENCODED_SETTER_TYPE_EXPERIMENTAL_WORKBENCH) {
    return kExperimentalOwnerStart;
  }
  // The result is used without a check for the end, so a type passed here needs a row in
  // kCollectionNames. For "ostreljob" the owner starts at 9 + 3 = 12.
  const auto* row = std::find_if(kCollectionNames.begin(), kCollectionNames.end(),
                                 [&](const CollectionName& c) { return c.type == type; });
  return row->scheme.size() + kSchemeEnd.size();
}

// The text from `start` up to the next ':' or the end. REQUIRES: start <= hokl.size().
std::string_view TokenAt(std::string_view hokl, std::size_t start) {
  const std::string_view rest = hokl.substr(start);
  // Without a ':' find returns npos, and substr then takes the whole rest.
  return rest.substr(0, rest.find(':'));
}

// The owner a HOKL of this type names; "invalid-owner" when it names none.
std::string_view ExtractOwnerFromHokl(std::string_view hokl, std::int32_t type) {
  std::string_view owner;
  switch (type) {
    case ENCODED_SETTER_TYPE_OSTRELJOB:
    case ENCODED_SETTER_TYPE_BATCH_PIPELINE:
    case ENCODED_SETTER_TYPE_EXPERIMENTAL_CLIENT:
    case ENCODED_SETTER_TYPE_EXPERIMENTAL_WORKBENCH: {
      const std::size_t start = OwnerStart(type);
      if (start <= hokl.size()) owner = TokenAt(hokl, start);
      break;
    }
    case ENCODED_SETTER_TYPE_PROD:
    case ENCODED_SETTER_TYPE_STREAM_PIPELINE:
    case ENCODED_SETTER_TYPE_WORKFLOW: {
      const std::size_t last = hokl.rfind(':');
      if (last != std::string_view::npos && last >= OwnerStart(type)) owner = hokl.substr(last + 1);
      break;
    }
    case ENCODED_SETTER_TYPE_FLUME_PIPELINE:
    case ENCODED_SETTER_TYPE_SQL_PIPELINE: {
      const std::size_t start = OwnerStart(type);
      const std::size_t colon = start <= hokl.size() ? hokl.find(':', start) : std::string_view::npos;
      if (colon != std::string_view::npos) owner = TokenAt(hokl, colon + 1);
      break;
    }
    default:
      break;
  }
  return owner.empty() ? kInvalidOwner : owner;
}

std::uint64_t HashWithGivenOrExtractedOwner(std::string_view hokl, std::string_view owner, std::int32_t type) {
  // A missing owner still fills the owner bits, with the fingerprint of "invalid-owner", and the
  // hash carries no mark.
  return HashWithOwner(hokl, owner.empty() ? ExtractOwnerFromHokl(hokl, type) : owner, type);
}

std::uint64_t HashWithGivenOwnerIfAny(std::string_view hokl, std::string_view owner, std::int32_t type) {
  return owner.empty() ? HashWithoutOwner(hokl, type) : HashWithOwner(hokl, owner, type);
}

std::uint64_t HashExperimentalWorkbench(std::string_view hokl, std::string_view owner) {
  constexpr std::int32_t type = ENCODED_SETTER_TYPE_EXPERIMENTAL_WORKBENCH;
  if (!owner.empty()) return HashWithOwner(hokl, owner, type);
  for (std::string_view prefix : kExperimentalWorkbenchPrefixes) {
    // The size test skips the 31-character prefix, whose HOKLs do name an owner. For the longer
    // ones position 31 is the ':' itself, so extraction would find an empty token and hash
    // "invalid-owner" instead.
    if (prefix.size() > kExperimentalOwnerStart && hokl.starts_with(prefix)) return HashWithoutOwner(hokl, type);
  }
  return HashWithOwner(hokl, ExtractOwnerFromHokl(hokl, type), type);
}

// 6, 7 or 19 by the experimental client-kind prefix the HOKL starts with.
std::int32_t ClassifyExperimental(std::string_view hokl) {
  if (hokl.starts_with(kExperimentalClientPrefix)) return ENCODED_SETTER_TYPE_EXPERIMENTAL_CLIENT;
  for (std::string_view prefix : kExperimentalWorkbenchPrefixes) {
    if (hokl.starts_with(prefix)) return ENCODED_SETTER_TYPE_EXPERIMENTAL_WORKBENCH;
  }
  return ENCODED_SETTER_TYPE_EXPERIMENTAL;
}

}  // namespace

std::optional<std::uint64_t> HashAttributeSetterTyped(std::string_view hokl, std::string_view owner,
                                                      std::int32_t type) {
  if (hokl.empty()) return std::nullopt;
  // Runs before the switch so that types 6 and 7 reach their own cases. It also applies on the
  // recursive call below, when the scheme is "experimental".
  if (type == ENCODED_SETTER_TYPE_EXPERIMENTAL) type = ClassifyExperimental(hokl);
  switch (type) {
    case ENCODED_SETTER_TYPE_UNSPECIFIED: {
      const std::size_t end = hokl.find(kSchemeEnd);
      if (end == std::string_view::npos) return std::nullopt;
      // Recurses once at most, because TypeOfScheme returns a type from the table or 127, never
      // the unspecified one. The whole HOKL is passed on, so the scheme is part of the
      // fingerprint.
      return HashAttributeSetterTyped(hokl, owner, TypeOfScheme(hokl.substr(0, end)));
    }
    case ENCODED_SETTER_TYPE_OSTRELJOB:
    case ENCODED_SETTER_TYPE_PROD:
    case ENCODED_SETTER_TYPE_FLUME_PIPELINE:
    case ENCODED_SETTER_TYPE_BATCH_PIPELINE:
    case ENCODED_SETTER_TYPE_EXPERIMENTAL_CLIENT:
    case ENCODED_SETTER_TYPE_STREAM_PIPELINE:
    case ENCODED_SETTER_TYPE_WORKFLOW:
    case ENCODED_SETTER_TYPE_SQL_PIPELINE:
      return HashWithGivenOrExtractedOwner(hokl, owner, type);
    case ENCODED_SETTER_TYPE_EXPERIMENTAL_WORKBENCH:
      return HashExperimentalWorkbench(hokl, owner);
    case ENCODED_SETTER_TYPE_FRONTEND_SERVICE:
    case ENCODED_SETTER_TYPE_OTHER:
    case ENCODED_SETTER_TYPE_EXPERIMENTAL:
      return HashWithGivenOwnerIfAny(hokl, owner, type);
    default:
      // Both ranges are inclusive. A type outside them and without a case above gives nullopt, so
      // a new type must be added here or as a case.
      if ((type >= ENCODED_SETTER_TYPE_QUERY_ENGINE && type <= ENCODED_SETTER_TYPE_DATA_TRANSFER) ||
          (type >= ENCODED_SETTER_TYPE_SERVERLESS && type <= ENCODED_SETTER_TYPE_EXPORT_PIPELINE)) {
        return HashWithGivenOwnerIfAny(hokl, owner, type);
      }
      return std::nullopt;
  }
}

}  // namespace privacy::attributesetterutils
