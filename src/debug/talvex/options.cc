/*
 * Declares the package's options and ties tag handling into start-up. Init creates the options,
 * registers PreserveHandle with detach for the stats-tag key, and registers the layer-local hook,
 * which gets its key names through LayerLocalTagsOption when it runs.
 */
#include "debug/talvex/options.h"

#include <any>
#include <memory>

#include "base/flag/flag.h"
#include "base/registry/registry.h"
#include "base/retiredflag/retiredflag.h"
#include "debug/detach/detach.h"
#include "debug/talvex/preserve.h"
#include "debug/talvex/default_tags.h"
#include "debug/talvex/propagation.h"
#include "debug/talvex/talvex.h"

namespace debug::talvex {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/talvex.init";
// Null until Init sets it; LayerLocalTagsOption checks for that.
const base::flag::Cell<base::flag::StringList>* layer_local_tags = nullptr;

}  // namespace

void Init() {
  layer_local_tags = base::flag::StringListOption(
      kDeclarer, "talvex_layer_local_tags", {},
      "Tag keys that this process accepts from incoming RPCs and propagates downstream besides the "
      "globally propagated ones, provided their metadata marks them layer-local.");
  // Registers the shared object itself, so the option and the callers of DefaultTags() work on one
  // value, and DefaultTagsValue::Set decides which texts are accepted.
  base::flag::Var(DefaultTags(), kDeclarer, "talvex_default_tags",
                  "A set of tags added to all talvex.Handles.  Has the form K1:V1|K2:V2|..., where Ki "
                  "is a tag key and Vi is its value.");
  base::flag::Bool(kDeclarer, "talvex_default_tags_replace", true,
                   "If true, default tags replace incoming tags with the same key rather than "
                   "appending values. Overrides -talvex_default_tags_insert_if_not_present.");
  base::flag::Bool(kDeclarer, "talvex_default_tags_insert_if_not_present", false,
                   "If true, each default tag is only inserted if there is no matching tag key in the "
                   "incoming tags.");
  // The retired names stay declared so that command lines still carrying them are accepted.
  base::retiredflag::NewBool(kDeclarer, "talvex_replace_tag_if_key_present");
  base::retiredflag::NewBool(kDeclarer, "talvex_add_incoming_method_tag");
  detach::RegisterPreserveFunc(&kTalvexKey, PreserveHandle);
  // The option is read inside the lambda, when the hook runs, so a value set after Init still
  // counts.
  halvane::registry::RegisterInit([] { RunLayerLocalHook(LayerLocalTagsOption()); });
}

std::vector<std::string> LayerLocalTagsOption() {
  return layer_local_tags ? layer_local_tags->Load() : std::vector<std::string>{};
}

}  // namespace debug::talvex
