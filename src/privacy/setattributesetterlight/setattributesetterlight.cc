/*
 * Stamps a hash of the running job into the setter message of a request part, separately for each
 * attribute. The entry points that take a privacy context go through CheckedRequestPart and then
 * hand the request part, with a fresh SetterParams::FromProcess(), to the matching writer. A
 * writer settles which hash version to use before Write touches the message, so a hash error
 * returns with nothing changed. The tables of member pointers tell Write which pair of fields
 * belongs to the attribute. No state is kept here between calls.
 */
#include "privacy/setattributesetterlight/setattributesetterlight.h"

#include "privacy/attributesetterutils/attributesetterutils.h"
#include "privacy/attributesetterutils/options.h"

namespace privacy::setattributesetterlight {
namespace {

using privacy::context::PrivacyAttributesSetter;

// The hash the product-id and semantic-purpose writers record.
struct SetterHash {
  bool v2 = false;
  std::uint64_t value = 0;
};

// Chooses strictly by disable_hash_v2, without falling back: while version 2 is enabled, a failed
// hash_v2 is an error even if hash_v1 is good. With hashes 11 and 22 the result is {true, 22}, or
// {false, 11} when version 2 is disabled.
base::Result<SetterHash> GetSetterHash(const SetterParams& params) {
  if (params.disable_hash_v2) {
    if (!params.hash_v1) return base::Fail(params.hash_v1.error());
    return SetterHash{false, *params.hash_v1};
  }
  if (!params.hash_v2) return base::Fail(params.hash_v2.error());
  return SetterHash{true, *params.hash_v2};
}

// The two fields of one attribute in the setter message.
struct AttributeFields {
  // Initializers must follow this member order. The two clear pointers have the same type, so
  // swapping them would still compile and would clear the wrong field.
  void (PrivacyAttributesSetter::*set_v1)(std::uint32_t);
  void (PrivacyAttributesSetter::*clear_v1)();
  void (PrivacyAttributesSetter::*set_v2)(std::uint64_t);
  void (PrivacyAttributesSetter::*clear_v2)();
};

constexpr AttributeFields kProductIdFields = {
    &PrivacyAttributesSetter::set_prequest_origin_associated_product_id_setter_job,
    &PrivacyAttributesSetter::clear_prequest_origin_associated_product_id_setter_job,
    &PrivacyAttributesSetter::set_origin_product_id_setter,
    &PrivacyAttributesSetter::clear_origin_product_id_setter,
};
constexpr AttributeFields kSemanticPurposeFields = {
    &PrivacyAttributesSetter::set_semantic_purpose_setter_job,
    &PrivacyAttributesSetter::clear_semantic_purpose_setter_job,
    &PrivacyAttributesSetter::set_semantic_purpose_setter,
    &PrivacyAttributesSetter::clear_semantic_purpose_setter,
};
constexpr AttributeFields kPosiFields = {
    &PrivacyAttributesSetter::set_posi_setter_job,
    &PrivacyAttributesSetter::clear_posi_setter_job,
    &PrivacyAttributesSetter::set_posi_setter,
    &PrivacyAttributesSetter::clear_posi_setter,
};

// Sets the field of the hash's version and clears the other; a request part without a setter
// message gets one holding only that field.
void Write(ptoken::PRequestContext* prequest, const AttributeFields& fields, SetterHash hash) {
  // Creates the setter message when it is absent, so callers must have a good hash before they
  // come here; otherwise a failure would leave an empty message behind.
  PrivacyAttributesSetter* setter = prequest->mutable_privacy_attributes_setter();
  // Clearing the sibling field leaves one version per attribute. The narrowing cast loses nothing,
  // because v2 is false only for values that came from the 32-bit hash_v1.
  if (hash.v2) {
    (setter->*fields.clear_v1)();
    (setter->*fields.set_v2)(hash.value);
  } else {
    (setter->*fields.clear_v2)();
    (setter->*fields.set_v1)(static_cast<std::uint32_t>(hash.value));
  }
}

base::Error WriteChosenHash(ptoken::PRequestContext* prequest, const AttributeFields& fields,
                            const SetterParams& params) {
  const auto hash = GetSetterHash(params);
  if (!hash) return hash.error();
  Write(prequest, fields, *hash);
  return {};
}

// The request part when the option is on and `has_attribute` holds for it; else the error.
template <class HasAttribute>
base::Result<ptoken::PRequestContext*> CheckedRequestPart(privacy::context::PrivacyContext* pc,
                                                          const base::flag::Cell<bool>* option,
                                                          const char* disabled, HasAttribute has_attribute,
                                                          const char* missing) {
  // Tested before the context, so a null `pc` with the option off reports the disabled error, not
  // the missing one.
  if (!option->Load()) return base::Fail(base::Error(disabled));
  // The null test guards the calls after it, and mutable_prequest() is reached only when the
  // request part exists, so a refused call never adds one.
  if (pc == nullptr || !pc->has_prequest() || !has_attribute(pc->prequest())) {
    return base::Fail(base::Error(missing));
  }
  return pc->mutable_prequest();
}

}  // namespace

SetterParams SetterParams::FromProcess() {
  // Hash errors are carried along unexamined and matter only to a writer that needs that hash. The
  // values must stay in the order of the struct's fields.
  return {attributesetterutils::CurrentJobHoklHashed(), attributesetterutils::CurrentJobHoklHashedV2(),
          attributesetterutils::DisableHashV2Option()->Load(),
          attributesetterutils::PosiSetterHashV2SamplingRateOption()->Load()};
}

base::Error SetProductIDAttributeSetterOnProtoWithParams(ptoken::PRequestContext* prequest,
                                                         const SetterParams& params) {
  return WriteChosenHash(prequest, kProductIdFields, params);
}

base::Error SetSemanticPurposeAttributeSetterOnProtoWithParams(ptoken::PRequestContext* prequest,
                                                               const SetterParams& params) {
  return WriteChosenHash(prequest, kSemanticPurposeFields, params);
}

base::Error SetPosiSetterOnProtoWithParams(ptoken::PRequestContext* prequest, const SetterParams& params) {
  // Needed even when version 2 ends up being written, because the version-1 hash drives the
  // sampling below.
  if (!params.hash_v1) return params.hash_v1.error();
  const std::uint32_t hash1 = *params.hash_v1;
  SetterHash hash{false, hash1};
  // hash1 % 1000 gives a bucket from 0 to 999, so the same hash and rate lead to the same choice
  // each time. For hash1 = 1999 the bucket is 999: a rate of 1000 picks version 2, a rate of 999
  // does not. A rate of 0 or less never picks it. A failed or zero version-2 hash leaves version 1
  // in place without an error.
  if (!params.disable_hash_v2 && params.posi_v2_sampling_rate > static_cast<std::int64_t>(hash1 % 1000) &&
      params.hash_v2 && *params.hash_v2 != 0) {
    hash = {true, *params.hash_v2};
  }
  Write(prequest, kPosiFields, hash);
  return {};
}

base::Error SetProductIDAttributeSetter(privacy::context::PrivacyContext* pc) {
  // Presence counts, not the value: a product id explicitly set to 0 passes.
  const auto prequest = CheckedRequestPart(
      pc, attributesetterutils::SetProductIdSetterHashOption(), "ddt_set_product_id_setter_hash is disabled",
      [](const ptoken::PRequestContext& p) { return p.has_origin_associated_product_id(); },
      "setting pid setter hokl with no pid in PC");
  if (!prequest) return prequest.error();
  return SetProductIDAttributeSetterOnProtoWithParams(*prequest, SetterParams::FromProcess());
}

base::Error SetSemanticPurposeAttributeSetter(privacy::context::PrivacyContext* pc) {
  const auto prequest = CheckedRequestPart(
      pc, attributesetterutils::SetSemanticPurposeSetterHashOption(),
      "ddt_set_semantic_purpose_setter_hash is disabled",
      [](const ptoken::PRequestContext& p) { return p.has_semantic_purpose(); },
      "setting semantic purpose setter with no semantic purpose in PC");
  if (!prequest) return prequest.error();
  return SetSemanticPurposeAttributeSetterOnProtoWithParams(*prequest, SetterParams::FromProcess());
}

base::Error SetPosiSetter(privacy::context::PrivacyContext* pc) {
  // The processing purpose is a repeated field, so a single entry is enough, and which purpose it
  // names is not looked at.
  const auto prequest = CheckedRequestPart(
      pc, attributesetterutils::SetPosiSetterHashOption(), "ddt_set_posi_setter_hash is disabled",
      [](const ptoken::PRequestContext& p) { return p.processing_purpose_size() > 0; },
      "setting posi setter with no processing purpose in PC");
  if (!prequest) return prequest.error();
  return SetPosiSetterOnProtoWithParams(*prequest, SetterParams::FromProcess());
}

}  // namespace privacy::setattributesetterlight
