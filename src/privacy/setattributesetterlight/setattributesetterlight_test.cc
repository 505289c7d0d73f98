/*
 * Checks the writers with parameters passed in directly, and then the entry points with real
 * options. The writer tests build SetterParams by hand or from a JobEnvironment, while the
 * entry-point tests call attributesetterutils::Init() first and steer the options with ScopedFlag.
 * All but the last test run a table of cases and compare messages as one-line text. Refusals are
 * checked both for their error text and for leaving the message unchanged.
 */
#include "privacy/setattributesetterlight/setattributesetterlight.h"

#include <gtest/gtest.h>

#include "base/testutil/scoped_flag.h"
#include "cloud/testing/scoped_env.h"
#include "privacy/attributesetterutils/attributesetterutils.h"
#include "privacy/attributesetterutils/options.h"
#include "privacy/testing/text_message.h"

namespace privacy::setattributesetterlight {
namespace {

using attributesetterutils::JobEnvironment;
using ptoken::PRequestContext;

// Leaves the option fields at their defaults, which are version 2 enabled and a sampling rate of
// 1; the caller overrides the rate.
SetterParams ParamsOfJob(const JobEnvironment& env) {
  return {attributesetterutils::HoklHashV1For(env), attributesetterutils::HoklHashV2For(env)};
}

// The error's text, or "ok".
std::string Outcome(const base::Error& err) { return err ? err.message() : "ok"; }

// Holds version 1 for the product id and the semantic purpose, version 2 for the infrastructure
// setter, and one field that no writer touches, so a case can show both a switch of version and
// what has to stay.
constexpr const char* kSetterFixture =
    "privacy_attributes_setter { prequest_origin_associated_product_id_setter_job: 5 semantic_purpose_setter_job: 6 "
    "posi_setter: 7 source_pipeline_hokl: 8 }";

TEST(SetterWriters, FollowTheJobEnvironment) {
  const JobEnvironment full{"3.server-a1b2.alice.1000", "xy"};
  // Without a cell only the version-1 hash fails. The matching case expects the version-2 value
  // computed from `full`, so the cell must not influence that hash.
  const JobEnvironment no_cell{"3.server-a1b2.alice.1000", ""};
  // Both results are dereferenced unchecked, so the full environment has to yield both hashes.
  const std::uint32_t v1 = *attributesetterutils::HoklHashV1For(full);
  const std::uint64_t v2 = *attributesetterutils::HoklHashV2For(full);
  const struct {
    const char* name;
    JobEnvironment env;
    // Rates of 0 and 1000 settle the sampling for any version-1 hash, since its bucket lies
    // between 0 and 999, so no expectation depends on the hash's actual value. In the two failing
    // cases the rate is irrelevant, because the infrastructure writer returns its error before
    // reading it.
    std::int64_t posi_rate;
    const char* want_error;  // of every writer, or of the infrastructure writer only (posi_only)
    bool posi_only;
    std::string want_product_id, want_semantic_purpose, want_posi;  // the setter message, when written
  } cases[] = {
      {"outside a task", {}, 1, "not running under ostrellet", false, "", "", ""},
      {"no physical cell", no_cell, 1, "failed to construct hokl", true,
       "origin_product_id_setter: " + std::to_string(v2), "semantic_purpose_setter: " + std::to_string(v2), ""},
      {"full task, rate 0", full, 0, "", false, "origin_product_id_setter: " + std::to_string(v2),
       "semantic_purpose_setter: " + std::to_string(v2), "posi_setter_job: " + std::to_string(v1)},
      {"full task, rate 1000", full, 1000, "", false, "origin_product_id_setter: " + std::to_string(v2),
       "semantic_purpose_setter: " + std::to_string(v2), "posi_setter: " + std::to_string(v2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetterParams params = ParamsOfJob(c.env);
    params.posi_v2_sampling_rate = c.posi_rate;
    // Pairs each writer with its expected outcome. With posi_only set, the first two writers must
    // still succeed through version 2, while the infrastructure writer fails for lack of version
    // 1.
    const struct {
      base::Error (*write)(PRequestContext*, const SetterParams&);
      bool fails;
      // Refers into the case `c`, which outlives this array.
      const std::string& want;
    } writers[] = {
        {SetProductIDAttributeSetterOnProtoWithParams, *c.want_error != '\0' && !c.posi_only, c.want_product_id},
        {SetSemanticPurposeAttributeSetterOnProtoWithParams, *c.want_error != '\0' && !c.posi_only,
         c.want_semantic_purpose},
        {SetPosiSetterOnProtoWithParams, *c.want_error != '\0', c.want_posi},
    };
    for (const auto& w : writers) {
      // A new message for each writer, so that one writer's output cannot hide what the next one
      // does.
      PRequestContext prequest;
      // Gives the message some content, so that the checks can also notice a writer damaging a
      // neighbouring field.
      prequest.set_origin_associated_product_id(4);
      const std::string before = prequest.SerializeAsString();
      EXPECT_EQ(Outcome(w.write(&prequest, params)), w.fails ? c.want_error : "ok");
      if (w.fails) {
        // Equal bytes also rule out an empty setter message, which would add its tag and length to
        // the serialized form.
        EXPECT_EQ(prequest.SerializeAsString(), before);
      } else {
        EXPECT_EQ(prequest.privacy_attributes_setter().ShortDebugString(), w.want);
        EXPECT_EQ(prequest.origin_associated_product_id(), 4);
      }
    }
  }
}

TEST(SetterWriters, ReplaceTheOtherVersionAndKeepTheRest) {
  // The remaining fields keep their defaults, so the first two writers choose version 2 and record
  // 22; the copy below with version 2 disabled records 11.
  const SetterParams v2_params{11u, 22u};
  SetterParams v1_params = v2_params;
  v1_params.disable_hash_v2 = true;
  const struct {
    const char* name;
    base::Error (*write)(PRequestContext*, const SetterParams&);
    const SetterParams& params;
    // Describes the whole request part, so a leftover of the other version would show. In the
    // first case the writer clears the 5 and sets origin_product_id_setter to 22, while 6, 7 and 8
    // stay.
    const char* want;
  } cases[] = {
      {"product id v2 over v1", SetProductIDAttributeSetterOnProtoWithParams, v2_params,
       "privacy_attributes_setter { semantic_purpose_setter_job: 6 origin_product_id_setter: 22 posi_setter: 7 "
       "source_pipeline_hokl: 8 }"},
      {"semantic purpose v1", SetSemanticPurposeAttributeSetterOnProtoWithParams, v1_params,
       "privacy_attributes_setter { prequest_origin_associated_product_id_setter_job: 5 semantic_purpose_setter_job: "
       "11 posi_setter: 7 source_pipeline_hokl: 8 }"},
      {"semantic purpose v2 over v1", SetSemanticPurposeAttributeSetterOnProtoWithParams, v2_params,
       "privacy_attributes_setter { prequest_origin_associated_product_id_setter_job: 5 semantic_purpose_setter: 22 "
       "posi_setter: 7 source_pipeline_hokl: 8 }"},
      {"posi v1 over v2 (hash v2 disabled)", SetPosiSetterOnProtoWithParams, v1_params,
       "privacy_attributes_setter { prequest_origin_associated_product_id_setter_job: 5 semantic_purpose_setter_job: 6 "
       "posi_setter_job: 11 source_pipeline_hokl: 8 }"},
  };
  for (const auto& c : cases) {
    // Parsed again for each case, so the replacements do not pile up from one case to the next.
    auto prequest = *privacy::testing::MessageFromText<PRequestContext>(kSetterFixture);
    EXPECT_EQ(Outcome(c.write(&prequest, c.params)), "ok") << c.name;
    // The expected text is parsed and printed again before comparing, so its spacing and field
    // order in the table do not matter.
    EXPECT_EQ(prequest.ShortDebugString(), privacy::testing::CanonicalText<PRequestContext>(c.want)) << c.name;
  }
}

TEST(SetPosiSetterOnProtoWithParams, UsesHashV2OnlyWhenSampledAndUsable) {
  // 1999 mod 1000 is 999, the highest bucket, so rates of 999 and 1000 fall on either side of the
  // strict comparison.
  const SetterParams sampled{1999u, 77u, false, 1000};
  const struct {
    const char* name;
    SetterParams params;
    const char* want;
  } cases[] = {
      {"sampled", sampled, "posi_setter: 77"},
      {"rate above 1000", {1999u, 77u, false, 5000}, "posi_setter: 77"},
      {"rate equal to hash1 mod 1000", {1999u, 77u, false, 999}, "posi_setter_job: 1999"},
      {"rate just above hash1 mod 1000", {1999u, 77u, false, 1000}, "posi_setter: 77"},
      {"negative rate", {1999u, 77u, false, -1}, "posi_setter_job: 1999"},
      {"hash v2 of 0", {1999u, 0u, false, 1000}, "posi_setter_job: 1999"},
      {"hash v2 failed", {1999u, base::Fail(base::Error("no v2")), false, 1000}, "posi_setter_job: 1999"},
      {"hash v2 disabled", {1999u, 77u, true, 1000}, "posi_setter_job: 1999"},
  };
  for (const auto& c : cases) {
    PRequestContext prequest;
    // Each case has to succeed: an unusable version-2 hash leads to the version-1 field, not to an
    // error.
    EXPECT_EQ(Outcome(SetPosiSetterOnProtoWithParams(&prequest, c.params)), "ok") << c.name;
    EXPECT_EQ(prequest.privacy_attributes_setter().ShortDebugString(), c.want) << c.name;
  }
}

TEST(SetterEntryPoints, RefuseWithoutTheirOptionOrAttribute) {
  // Declares the options, so it has to come before the ScopedFlag objects that name them.
  attributesetterutils::Init();
  using Entry = base::Error (*)(privacy::context::PrivacyContext*);
  const struct {
    Entry entry;
    const char* option;
    const char* attribute;  // the text form of a request part holding the attribute
    const char* disabled;
    const char* missing;
  } entries[] = {
      {SetProductIDAttributeSetter, "ddt_set_product_id_setter_hash", "origin_associated_product_id: 0",
       "ddt_set_product_id_setter_hash is disabled", "setting pid setter hokl with no pid in PC"},
      {SetSemanticPurposeAttributeSetter, "ddt_set_semantic_purpose_setter_hash",
       "semantic_purpose: SEMANTIC_PURPOSE_UNSPECIFIED", "ddt_set_semantic_purpose_setter_hash is disabled",
       "setting semantic purpose setter with no semantic purpose in PC"},
      {SetPosiSetter, "ddt_set_posi_setter_hash", "processing_purpose: PROVISION_OF_SERVICE",
       "ddt_set_posi_setter_hash is disabled", "setting posi setter with no processing purpose in PC"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.option);
    const std::string with_attribute = std::string("prequest { ") + e.attribute + " }";
    {
      // The attribute is present in this block, so only the option can cause the refusal.
      base::testutil::ScopedFlag off(e.option, "false");
      auto pc = *privacy::testing::MessageFromText<privacy::context::PrivacyContext>(with_attribute.c_str());
      EXPECT_EQ(Outcome(e.entry(&pc)), e.disabled);
      EXPECT_EQ(pc.ShortDebugString(), privacy::testing::CanonicalText<privacy::context::PrivacyContext>(with_attribute.c_str()));
    }
    // The flag has been restored by now. These calls expect the missing-attribute error, which
    // comes after the option check, so the options must be on by default.
    EXPECT_EQ(Outcome(e.entry(nullptr)), e.missing);
    // Covers no request part, an empty one, and one with a different field; the last shows that
    // deferred purposes count neither as a semantic nor as a processing purpose.
    for (const char* without : {"", "prequest { }", "prequest { deferred_semantic_purposes: SEMANTIC_PURPOSE_SERVICE_DELIVERY }"}) {
      auto pc = *privacy::testing::MessageFromText<privacy::context::PrivacyContext>(without);
      EXPECT_EQ(Outcome(e.entry(&pc)), e.missing) << without;
      EXPECT_EQ(pc.ShortDebugString(), privacy::testing::CanonicalText<privacy::context::PrivacyContext>(without));
    }
  }
}

TEST(SetterEntryPoints, WriteThisJobsHashWhenAllowed) {
  attributesetterutils::Init();
  // The handle and the cell describe the current job, so both must be in place before any hash is
  // requested, and they stay set until the test ends.
  cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", "3.server-a1b2.alice.1000");
  cloud::testing::ScopedEnv cell("OSTREL_PHYSICAL_CELL", "xy");
  // The expected values come from the same functions that FromProcess() calls, so this test checks
  // which field receives the hash, not how the hash is computed.
  const std::uint64_t v2 = *attributesetterutils::CurrentJobHoklHashedV2();
  const std::uint32_t v1 = *attributesetterutils::CurrentJobHoklHashed();

  auto pc = *privacy::testing::MessageFromText<privacy::context::PrivacyContext>(
      "prequest { origin_associated_product_id: 4 semantic_purpose: SEMANTIC_PURPOSE_SERVICE_DELIVERY "
      "processing_purpose: PROVISION_OF_SERVICE }");
  EXPECT_EQ(Outcome(SetProductIDAttributeSetter(&pc)), "ok");
  EXPECT_EQ(pc.prequest().privacy_attributes_setter().origin_product_id_setter(), v2);
  {
    // Limited to this block because SetPosiSetter below would also stay on version 1 while this
    // option is on.
    base::testutil::ScopedFlag v1_only("disable_hash_v2", "true");
    EXPECT_EQ(Outcome(SetSemanticPurposeAttributeSetter(&pc)), "ok");
    EXPECT_EQ(pc.prequest().privacy_attributes_setter().semantic_purpose_setter_job(), v1);
  }
  // 1000 exceeds each bucket from 0 to 999, so version 2 is chosen whatever v1 is, as long as v2
  // is not 0.
  base::testutil::ScopedFlag rate("posi_setter_hash_v2_sampling_rate", "1000");
  EXPECT_EQ(Outcome(SetPosiSetter(&pc)), "ok");
  EXPECT_EQ(pc.prequest().privacy_attributes_setter().posi_setter(), v2);
}

}  // namespace
}  // namespace privacy::setattributesetterlight
