// Records in the request part of a privacy context which job set an attribute (the origin
// product id, the semantic purpose, the processing purpose of providing service
// infrastructure): a hash of this job's HOKL in the request part's PrivacyAttributesSetter.
//
// A writer that fails leaves the message as it was. The options of attributesetterutils
// (declared by its Init()) are read at each call. The caller owns the message.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/result.h"
#include "privacy/proto/privacy_context.pb.h"
#include "privacy/proto/ptoken.pb.h"

namespace privacy::setattributesetterlight {

// What a writer takes from the process: this job's two hashes (or their errors) and the
// options that choose between them.
struct SetterParams {
  base::Result<std::uint32_t> hash_v1;
  base::Result<std::uint64_t> hash_v2;
  bool disable_hash_v2 = false;
  std::int64_t posi_v2_sampling_rate = 1;  // out of 1000

  // This process's hashes and the options' values now.
  static SetterParams FromProcess();
};

// On the privacy context: each refuses unless its option is on
// ("ddt_set_product_id_setter_hash is disabled", ...) and the request part holds its attribute
// ("setting pid setter hokl with no pid in PC", ...), then runs its writer with
// SetterParams::FromProcess().
base::Error SetProductIDAttributeSetter(privacy::context::PrivacyContext* pc);
base::Error SetSemanticPurposeAttributeSetter(privacy::context::PrivacyContext* pc);
base::Error SetPosiSetter(privacy::context::PrivacyContext* pc);

// The writers on a request part. The product-id and semantic-purpose writers set the field of
// the chosen hash version (version 1 when disable_hash_v2) and clear the other version's. The
// infrastructure writer needs the version-1 hash; it writes the version-2 one instead when
// version 2 is enabled, the sampling rate exceeds the version-1 hash mod 1000 and the version-2
// hash exists and is not 0.
base::Error SetProductIDAttributeSetterOnProtoWithParams(ptoken::PRequestContext* prequest, const SetterParams& params);
base::Error SetSemanticPurposeAttributeSetterOnProtoWithParams(ptoken::PRequestContext* prequest,
                                                               const SetterParams& params);
base::Error SetPosiSetterOnProtoWithParams(ptoken::PRequestContext* prequest, const SetterParams& params);

}  // namespace privacy::setattributesetterlight
