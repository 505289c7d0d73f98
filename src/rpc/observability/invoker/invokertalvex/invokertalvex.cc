/*
 * Builds the tag handle of a call from an earlier handle and the invoker information. NewHandle
 * works out five values, puts the earlier handle into a fresh context, lets the tag library add
 * the values there and takes the combined handle back out. Apart from reading the environment flag
 * it depends only on its arguments.
 */
#include "rpc/observability/invoker/invokertalvex/invokertalvex.h"

#include <string>
#include <vector>

#include "base/context.h"

namespace rpc::observability::invoker::invokertalvex {
namespace {

constexpr debug::talvex::KeyId kEnvironmentKey = 2915;
constexpr debug::talvex::KeyId kAgentKey = 2827;
constexpr debug::talvex::KeyId kDatasetKey = 2828;
constexpr debug::talvex::KeyId kTrajectoryKey = 2916;
constexpr debug::talvex::KeyId kExperimentIDKey = 2867;

constexpr char kUnknown[] = "unknown";

std::string OrUnknown(const std::string& value) { return value.empty() ? kUnknown : value; }

}  // namespace

std::shared_ptr<const debug::talvex::Handle> NewHandle(const std::shared_ptr<const debug::talvex::Handle>& handle,
                                                       const ::invokerinfo::InvokerInfo* info) {
  // Stays null unless both levels of the message are present; the agent, data set and experiment
  // tags then become "unknown".
  const ::invokerinfo::AgentExperimentMetadata* metadata =
      info != nullptr && info->has_metadata() && info->metadata().has_agent_experiment_metadata()
          ? &info->metadata().agent_experiment_metadata()
          : nullptr;
  const std::vector<debug::talvex::KeyIDTag> tags = {
      {kEnvironmentKey, InEnvironment() ? "pondrel" : kUnknown},
      {kAgentKey, metadata != nullptr ? OrUnknown(metadata->name()) : kUnknown},
      {kDatasetKey, metadata != nullptr ? OrUnknown(metadata->dataset_name()) : kUnknown},
      {kTrajectoryKey, info != nullptr ? OrUnknown(info->root_session_id()) : kUnknown},
      {kExperimentIDKey,
       metadata != nullptr && metadata->has_experiment_id() ? std::to_string(metadata->experiment_id()) : kUnknown},
  };
  base::ContextPtr base_ctx = base::Background();
  if (handle != nullptr) base_ctx = base::WithValue(base_ctx, &debug::talvex::kTalvexKey, handle);
  auto tagged = debug::talvex::NewContextWithKeyIDTags(base_ctx, tags);
  // A tagging error yields an empty handle and not null, so callers need no null check; the
  // earlier handle's tags are not in it.
  if (!tagged) return std::make_shared<const debug::talvex::Handle>(debug::talvex::Handle::Fields{});
  auto out = debug::talvex::FromContext(*tagged);
  return out != nullptr ? out : std::make_shared<const debug::talvex::Handle>(debug::talvex::Handle::Fields{});
}

}  // namespace rpc::observability::invoker::invokertalvex
