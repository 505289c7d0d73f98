// The in-house resource-identifier schemes and the experimental client kinds that the typed
// setter hashes recognise. The entries other than the fixed ones ("ostreljob", "prod",
// "sql_pipeline", "cloud_project", "experimental") are this deployment's settings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "privacy/attributesetterutils/setter_type.h"

namespace privacy::attributesetterutils {

struct CollectionName {
  std::string_view scheme;  // the text before "://"
  EncodedSetterType type;
};

// Scheme → setter type; types 14 and 21 have several schemes.
inline constexpr std::array<CollectionName, 22> kCollectionNames = {{
    {"ostreljob", ENCODED_SETTER_TYPE_OSTRELJOB},
    {"prod", ENCODED_SETTER_TYPE_PROD},
    {"flume_pipeline", ENCODED_SETTER_TYPE_FLUME_PIPELINE},
    {"batch_pipeline", ENCODED_SETTER_TYPE_BATCH_PIPELINE},
    {"stream_pipeline", ENCODED_SETTER_TYPE_STREAM_PIPELINE},
    {"workflow", ENCODED_SETTER_TYPE_WORKFLOW},
    {"sql_pipeline", ENCODED_SETTER_TYPE_SQL_PIPELINE},
    {"query_engine", ENCODED_SETTER_TYPE_QUERY_ENGINE},
    {"adhoc_query", ENCODED_SETTER_TYPE_ADHOC_QUERY},
    {"cloud_project", ENCODED_SETTER_TYPE_CLOUD_PROJECT},
    {"notebook", ENCODED_SETTER_TYPE_NOTEBOOK},
    {"notebook_kernel", ENCODED_SETTER_TYPE_NOTEBOOK},
    {"dashboard", ENCODED_SETTER_TYPE_DASHBOARD},
    {"scheduled_query", ENCODED_SETTER_TYPE_SCHEDULED_QUERY},
    {"ml_pipeline", ENCODED_SETTER_TYPE_ML_PIPELINE},
    {"data_transfer", ENCODED_SETTER_TYPE_DATA_TRANSFER},
    {"experimental", ENCODED_SETTER_TYPE_EXPERIMENTAL},
    {"serverless_function", ENCODED_SETTER_TYPE_SERVERLESS},
    {"cron_job", ENCODED_SETTER_TYPE_SCHEDULED_TASK},
    {"cron_task", ENCODED_SETTER_TYPE_SCHEDULED_TASK},
    {"timer_task", ENCODED_SETTER_TYPE_SCHEDULED_TASK},
    {"export_pipeline", ENCODED_SETTER_TYPE_EXPORT_PIPELINE},
}};

// "experimental://" + client kind + ":". Owners of types 6 and 7 start right after the
// 31-character prefixes; the 32-character ones mark hashes without an owner.
inline constexpr std::string_view kExperimentalClientPrefix = "experimental://sandbox_client1:";
inline constexpr std::array<std::string_view, 3> kExperimentalWorkbenchPrefixes = {
    "experimental://workbench_user1:",
    "experimental://workbench_robot1:",
    "experimental://workbench_shared:",
};
inline constexpr std::size_t kExperimentalOwnerStart = 31;

static_assert(kExperimentalClientPrefix.size() == kExperimentalOwnerStart);
static_assert(kExperimentalWorkbenchPrefixes[0].size() == kExperimentalOwnerStart);
static_assert(kExperimentalWorkbenchPrefixes[1].size() == kExperimentalOwnerStart + 1);
static_assert(kExperimentalWorkbenchPrefixes[2].size() == kExperimentalOwnerStart + 1);

}  // namespace privacy::attributesetterutils
