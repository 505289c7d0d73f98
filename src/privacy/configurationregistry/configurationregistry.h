// configurationregistry: the configurations of the dark-launch evaluations this process knows,
// by evaluation id or by a range of ids. Empty until configurations are registered.
//
// Thread-safe: registration publishes a new registry whole (every registry published is kept,
// so registrations are meant for start-up); lookups read the published one without locking.
#pragma once

#include <cstdint>
#include <optional>

#include "privacy/proto/exported_evaluation_config.pb.h"

namespace privacy::configurationregistry {

using privacy::context::ExportedEvaluationConfig;

// Adds `config`: one that holds an evaluation id under that id (replacing an earlier one),
// any other at the end of the ranged list.
void RegisterDarklaunchConfiguration(const ExportedEvaluationConfig& config);

// The configuration registered under `id`; else the last ranged one whose range holds it
// (min_evaluation_id <= id < max_evaluation_id); else none.
std::optional<ExportedEvaluationConfig> GetDarklaunchConfiguration(std::int64_t id);

// For tests: the empty registry again.
void ResetForTest();

}  // namespace privacy::configurationregistry
