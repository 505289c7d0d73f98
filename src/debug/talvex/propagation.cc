/*
 * Decides which tags a process sends on its RPCs. RunLayerLocalHook builds two id sets from the
 * metadata, the registry and the option's key names, then installs them under the lock.
 * SplitForPropagation checks each non-empty own tag against those sets through IsRpcPropagated and
 * IsLayerLocal, and then adds the received tags whose keys no own tag uses.
 */
#include "debug/talvex/propagation.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_set>

#include "base/log/log.h"
#include "debug/talvex/layerlocal/layerlocal.h"
#include "debug/talvex/tracking_tag.h"

namespace debug::talvex {
namespace {

struct Sets {
  std::shared_mutex mu;
  std::unordered_set<builtindata::KeyId> rpc;          // guarded by mu
  std::unordered_set<builtindata::KeyId> layer_local;  // guarded by mu
};
Sets& TheSets() {
  static auto* sets = new Sets;
  return *sets;
}

bool MetadataIsLayerLocal(builtindata::KeyId id) {
  const auto& metadata = builtindata::Builtin().metadata_by_id;
  const auto it = metadata.find(id);
  // An id without metadata counts as not layer-local.
  return it != metadata.end() && it->second.is_layer_local();
}

}  // namespace

bool IsRpcPropagated(builtindata::KeyId id) {
  std::shared_lock lock(TheSets().mu);
  return TheSets().rpc.contains(id);
}

bool IsLayerLocal(builtindata::KeyId id) {
  std::shared_lock lock(TheSets().mu);
  return TheSets().layer_local.contains(id);
}

void RunLayerLocalHook(const std::vector<std::string>& layer_local_names) {
  std::unordered_set<builtindata::KeyId> rpc;
  for (const auto& [id, metadata] : builtindata::Builtin().metadata_by_id) {
    const auto& via = metadata.allow_propagation_via();
    if (std::find(via.begin(), via.end(), builtindata::RPC) != via.end()) rpc.insert(id);
  }
  std::unordered_set<builtindata::KeyId> layer_local;
  std::unordered_set<builtindata::KeyId> registered;
  for (const builtindata::KeyId id : layerlocal::RegisteredTagKeys()) {
    // An id without a key name appears as its number in the messages.
    const std::string name = builtindata::KeyOf(id).value_or(std::to_string(id));
    // insert reports false for an id already there. This comes before the metadata check, so a
    // repeated id ends the process even if it would have been skipped.
    if (!registered.insert(id).second) {
      base::log::Exitf(
          "The tag %s was registered more than once; tags must be registered at most once with "
          "layerlocal.RegisterTagKeys",
          name);
    }
    if (MetadataIsLayerLocal(id)) {
      layer_local.insert(id);
    } else {
      base::log::Warningf(
          "The tag %s is registered as layer-local, but does not have the is_layer_local marker set "
          "in tags_metadata.textproto. Skipping.",
          name);
    }
  }
  // These names go into the same set, so a tag both registered and named here is no error and
  // counts once.
  for (const std::string& name : layer_local_names) {
    const auto id = builtindata::IdOf(name);
    if (!id) {
      base::log::Warningf(
          "The tag %q is specified in the -talvex_layer_local_tags flag, but does not have a key ID "
          "in tags_metadata.textproto. Skipping.",
          name);
    } else if (!MetadataIsLayerLocal(*id)) {
      base::log::Warningf(
          "The tag %q is specified in the -talvex_layer_local_tags flag, but does not have the "
          "is_layer_local marker set in tags_metadata.textproto. Skipping.",
          name);
    } else {
      layer_local.insert(*id);
    }
  }
  // The sets are built without the lock, which is held only to install them; each run replaces the
  // old sets instead of adding to them.
  std::unique_lock lock(TheSets().mu);
  TheSets().rpc = std::move(rpc);
  TheSets().layer_local = std::move(layer_local);
}

std::pair<std::string, std::string> SplitForPropagation(std::string_view rpc_tracking_tag,
                                                        std::string_view user_tracking_tag) {
  std::string propagated;
  std::string layer_local;
  std::unordered_set<std::string> seen;
  for (const Tag& tag : ParseTrackingTag(user_tracking_tag, EmptyValues::kKeep, Warnings::kLog)) {
    // Noted before the empty-value check, so an own tag with an empty value also holds back the
    // received one: own gone with no value and received gone with value 2 send neither.
    seen.insert(tag.Key);
    if (tag.Value.empty()) continue;
    // A key without an id is looked up as id 0.
    const builtindata::KeyId id = builtindata::IdOf(tag.Key).value_or(builtindata::kUnknownKeyId);
    // RPC is tested first, so a tag whose id is in both sets goes out once, in the propagated
    // text.
    if (IsRpcPropagated(id)) {
      AppendTrackingEntry(propagated, tag.Key, tag.Value);
    } else if (IsLayerLocal(id)) {
      AppendTrackingEntry(layer_local, tag.Key, tag.Value);
    }
  }
  for (const Tag& tag : ParseTrackingTag(rpc_tracking_tag, EmptyValues::kDrop, Warnings::kLog)) {
    // Received tags are passed on without consulting the sets, since only own tags are filtered by
    // metadata.
    if (!seen.contains(tag.Key)) AppendTrackingEntry(propagated, tag.Key, tag.Value);
  }
  return {std::move(propagated), std::move(layer_local)};
}

}  // namespace debug::talvex
