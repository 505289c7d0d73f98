// The appliers of the default configuration's sources: each copies the attributes of one source
// record into the working configuration, writing the source's number into the matching
// `..._source` fields and, when anything changed, into the overall `source`. They never fail:
// what cannot be used is logged and skipped.
//
// Functions over the configuration passed in; the build runs them on the start-up thread.
#pragma once

#include "privacy/proto/data_protection_attributes.pb.h"
#include "privacy/proto/privacy_context_default_config.pb.h"
#include "privacy/proto/privacy_context_portability.pb.h"
#include "privacy/proto/processing_defaults_annotations.pb.h"

namespace privacy::privacycontextdefaults {

// A role default or option record. Skipped unless `source` is DYNAMIC or above the
// configuration's current source. Reads the launch-group mappings (rolloutsignalmapping), the
// environment variable OSTREL_JOB_UID when the record asks for the run uid, and rebuilds the
// break-glass list and its export queue when the record lists break-glass policies.
void SetDefaultsFromDataProtectionAttributes(const ostrel::DataProtectionAttributes& record,
                                             privacy::context::PrivacyContextDefaultConfig::Source source,
                                             privacy::context::PrivacyContextDefaultConfig& config);

// A job's annotations; applied whatever the configuration's current source.
void SetDefaultsFromAnnotations(const privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay& overlay,
                                privacy::context::PrivacyContextDefaultConfig::Source source,
                                privacy::context::PrivacyContextDefaultConfig& config);

// A portable privacy context. Skipped unless `source` is DYNAMIC or above the configuration's
// current source.
void SetDefaultsFromPrivacyContextPortability(const privacy::context::PrivacyContextPortability& record,
                                              privacy::context::PrivacyContextDefaultConfig::Source source,
                                              privacy::context::PrivacyContextDefaultConfig& config);

}  // namespace privacy::privacycontextdefaults
