/*
 * Turns generation and metageneration conditions into setter calls on a JSON API request or
 * headers of an XML read, and a customer's key into its three headers. applyConds and
 * applySourceConds share one routine, apply, which differs only in the SetterFamily it is given
 * and asks offeredSetters what the request takes. An error from apply can leave a request partly
 * filled, so the request must not be used after one. The two header functions make their refusals
 * before they set the first header.
 */
#include "cloud/storage/conditions.h"

#include <string>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/platform/http/header.h"
#include "crypto/digest.h"

namespace cloud::storage {
namespace {

using enum CondSetter;

// The setters of one side of a request (the object itself, or the source of a copy) and the
// names their errors give.
struct SetterFamily {
  // The two constants below fill these fields by position. The setters share one type, so two of
  // them swapped would still compile and would send a condition under the wrong parameter.
  CondSetter generation, generationMatch, generationNotMatch, metagenerationMatch, metagenerationNotMatch;
  std::string_view generationName, generationMatchName, generationNotMatchName, metagenerationMatchName,
      metagenerationNotMatchName;
};

constexpr SetterFamily kObjectSetters{Generation,
                                      IfGenerationMatch,
                                      IfGenerationNotMatch,
                                      IfMetagenerationMatch,
                                      IfMetagenerationNotMatch,
                                      "generation",
                                      "ifGenerationMatch",
                                      "ifGenerationNotMatch",
                                      "ifMetagenerationMatch",
                                      "ifMetagenerationNotMatch"};
constexpr SetterFamily kSourceSetters{SourceGeneration,
                                      IfSourceGenerationMatch,
                                      IfSourceGenerationNotMatch,
                                      IfSourceMetagenerationMatch,
                                      IfSourceMetagenerationNotMatch,
                                      "source generation",
                                      "ifSourceGenerationMatch",
                                      "ifSourceGenerationNotMatch",
                                      "ifSourceMetagenerationMatch",
                                      "ifSourceMetagenerationNotMatch"};

constexpr base::Sentinel kErrKeySize{"storage: not a 32-byte AES-256 key"};

base::Error apply(std::string_view label, std::int64_t gen, const Conditions* conds, ConditionedRequest& req,
                  const SetterFamily& f) {
  const CondSetters offered = offeredSetters(req.kind());
  // Turns a setter outside `offered` into an error instead of a call, which keeps the precondition
  // of setCondition. The name is passed separately because DoesNotExist shares its setter with a
  // generation match but is reported under its own name.
  auto set = [&](CondSetter setter, std::int64_t value, std::string_view name) -> base::Error {
    if (!offered.has(setter)) return base::Errorf("storage: %s: %s not supported", label, name);
    req.setCondition(setter, value);
    return {};
  };
  // Zero counts as a generation and negative values are skipped: gen 0 on an ObjectRestore fails
  // with "generation not supported", while -1 passes without a call.
  if (gen >= 0) {
    if (base::Error err = set(f.generation, gen, f.generationName)) return err;
  }
  if (conds == nullptr) return {};
  // Runs after the generation is set, so gen 7 with empty conditions on an ObjectGet returns an
  // error with Generation 7 already on the request. The else-if chains below rely on this check:
  // given two generation conditions, they would silently drop one.
  if (base::Error err = conds->validate(label)) return err;

  base::Error err;
  if (conds->GenerationMatch != 0) {
    err = set(f.generationMatch, conds->GenerationMatch, f.generationMatchName);
  } else if (conds->GenerationNotMatch != 0) {
    err = set(f.generationNotMatch, conds->GenerationNotMatch, f.generationNotMatchName);
  } else if (conds->DoesNotExist) {
    // A GenerationMatch field of 0 means unset, so this flag is the one way to ask for a match on
    // generation 0.
    err = set(f.generationMatch, 0, "DoesNotExist");
  }
  // Without this return, a metageneration setter that succeeds would overwrite the generation
  // error and the caller would see success.
  if (err) return err;

  if (conds->MetagenerationMatch != 0) {
    err = set(f.metagenerationMatch, conds->MetagenerationMatch, f.metagenerationMatchName);
  } else if (conds->MetagenerationNotMatch != 0) {
    err = set(f.metagenerationNotMatch, conds->MetagenerationNotMatch, f.metagenerationNotMatchName);
  }
  return err;
}

}  // namespace

base::Error Conditions::validate(std::string_view label) const {
  // Any nonzero value counts as set, negative ones included, so MetagenerationNotMatch = -1
  // passes. A caller that wants no conditions passes a null pointer to the apply functions, not an
  // empty struct.
  if (GenerationMatch == 0 && GenerationNotMatch == 0 && !DoesNotExist && MetagenerationMatch == 0 &&
      MetagenerationNotMatch == 0) {
    return base::Errorf("storage: %s: empty conditions", label);
  }
  // Each term adds 0 or 1: GenerationMatch = 5 with DoesNotExist gives 1 + 0 + 1 = 2 and is
  // refused. Metageneration is checked apart, so one condition of each kind may be combined.
  if ((GenerationMatch != 0) + (GenerationNotMatch != 0) + DoesNotExist > 1) {
    return base::Errorf("storage: %s: multiple conditions specified for generation", label);
  }
  if (MetagenerationMatch != 0 && MetagenerationNotMatch != 0) {
    return base::Errorf("storage: %s: multiple conditions specified for metageneration", label);
  }
  return {};
}

CondSetters offeredSetters(ConditionedRequestKind kind) {
  // This is kReadable without Generation: an insert or a restore refuses a generation to act on
  // but takes all four match conditions.
  constexpr CondSetters kDestination{IfGenerationMatch, IfGenerationNotMatch, IfMetagenerationMatch,
                                     IfMetagenerationNotMatch};
  constexpr CondSetters kReadable{Generation, IfGenerationMatch, IfGenerationNotMatch, IfMetagenerationMatch,
                                  IfMetagenerationNotMatch};
  switch (kind) {
    case ConditionedRequestKind::ObjectGet:
    case ConditionedRequestKind::ObjectDelete:
    case ConditionedRequestKind::ObjectPatch:
      return kReadable;
    case ConditionedRequestKind::ObjectInsert:
    case ConditionedRequestKind::ObjectRestore:
      return kDestination;
    case ConditionedRequestKind::ObjectCompose:
      return {IfGenerationMatch, IfMetagenerationMatch};
    case ConditionedRequestKind::ObjectRewrite:
      return {IfGenerationMatch,       IfGenerationNotMatch,       IfMetagenerationMatch,
              IfMetagenerationNotMatch, SourceGeneration,           IfSourceGenerationMatch,
              IfSourceGenerationNotMatch, IfSourceMetagenerationMatch, IfSourceMetagenerationNotMatch};
    // Differs from a rewrite in one setter, SourceGeneration: applySourceConds with gen 4 and no
    // conditions succeeds on a rewrite and fails on a move.
    case ConditionedRequestKind::ObjectMove:
      return {IfGenerationMatch,           IfGenerationNotMatch,        IfMetagenerationMatch,
              IfMetagenerationNotMatch,    IfSourceGenerationMatch,     IfSourceGenerationNotMatch,
              IfSourceMetagenerationMatch, IfSourceMetagenerationNotMatch};
    case ConditionedRequestKind::ComposeSource:
      return {Generation, IfGenerationMatch};
    case ConditionedRequestKind::BucketGet:
    case ConditionedRequestKind::BucketDelete:
    case ConditionedRequestKind::BucketPatch:
      return {IfMetagenerationMatch, IfMetagenerationNotMatch};
  }
  // Reached only by a value that is no enumerator, since each enumerator returns above. The empty
  // set then makes apply refuse every setter.
  return {};
}

base::Error applyConds(std::string_view label, std::int64_t gen, const Conditions* conds, ConditionedRequest& req) {
  return apply(label, gen, conds, req, kObjectSetters);
}

base::Error applySourceConds(std::string_view label, std::int64_t gen, const Conditions* conds,
                             ConditionedRequest& req) {
  return apply(label, gen, conds, req, kSourceSetters);
}

base::Error setConditionsHeaders(platform::http::Header& header, const Conditions* conds) {
  if (conds == nullptr) return {};
  // Both refusals come before the first Set, so GenerationMatch = 5 with MetagenerationNotMatch =
  // 6 fails and leaves `header` unchanged.
  if (conds->GenerationNotMatch != 0) {
    return base::Errorf("storage: NewRangeReader: %s not supported", kObjectSetters.generationNotMatchName);
  }
  if (conds->MetagenerationNotMatch != 0) {
    return base::Errorf("storage: NewRangeReader: %s not supported", kObjectSetters.metagenerationNotMatchName);
  }
  if (conds->MetagenerationMatch != 0) {
    header.Set("x-hlvn-if-metageneration-match", std::to_string(conds->MetagenerationMatch));
  }
  if (conds->GenerationMatch != 0) {
    header.Set("x-hlvn-if-generation-match", std::to_string(conds->GenerationMatch));
  } else if (conds->DoesNotExist) {
    header.Set("x-hlvn-if-generation-match", "0");
  }
  return {};
}

base::Error setEncryptionHeaders(platform::http::Header& header, std::optional<base::ByteView> key, bool copySource) {
  // An absent key and an empty one differ: no key is a success that sets nothing, while a key of
  // zero bytes fails the size test below.
  if (!key) return {};
  if (key->size() != 32) return kErrKeySize;
  const std::string prefix = copySource ? "x-hlvn-copy-source-" : "x-hlvn-";
  header.Set(prefix + "encryption-algorithm", "AES256");
  header.Set(prefix + "encryption-key", base::base64::Encode(*key));
  // The digest is taken over the 32 raw key bytes, not over their Base64 text. It is 32 bytes long
  // as well, so both encoded values have 44 characters.
  header.Set(prefix + "encryption-key-sha256", base::base64::Encode(crypto::Digest(crypto::Hash::kSha256, *key)));
  return {};
}

}  // namespace cloud::storage
