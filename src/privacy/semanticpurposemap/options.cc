/*
 * Declares a boolean flag, true by default, and hands out its cell. MapCell creates that one cell
 * on first use and never deletes it, so a pointer taken before Init() refers to the cell declared
 * later.
 */
#include "privacy/semanticpurposemap/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace privacy::semanticpurposemap {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/semanticpurposemap.init";

base::flag::Cell<bool>* MapCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The default repeats the cell's initial value; keep the two equal.
    base::flag::BoolVar(MapCell(), kDeclarer, "map_processing_purpose_to_semantic_purpose", true,
                        "If true, map processing purpose to semantic purpose.");
  });
}

const base::flag::Cell<bool>* MapProcessingPurposeToSemanticPurposeOption() { return MapCell(); }

}  // namespace privacy::semanticpurposemap
