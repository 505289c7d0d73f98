/*
 * Keeps the merge's switch in one process-wide cell, which Init() registers as a flag and the
 * merge reads through a const pointer.
 */
#include "privacy/darklaunchevaluationmerge/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace privacy::darklaunchevaluationmerge {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/darklaunchevaluationmerge.init";

base::flag::Cell<bool>* PropagationCell() {
  // Never deleted, so a pointer handed out stays valid until the process ends.
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The default here matches the cell's initial value; change both together, or reads before and
    // after Init() may differ.
    base::flag::BoolVar(PropagationCell(), kDeclarer, "prequest_enable_darklaunch_evaluation_propagation", true,
                        "Enable merging of DarkLaunchEvaluation signals into the PrivacyContext. Existing "
                        "DarkLaunchEvaluation signals from upstream will continue to be propagated even if  this "
                        "flag is set to false.");
  });
}

const base::flag::Cell<bool>* PropagationOption() { return PropagationCell(); }

}  // namespace privacy::darklaunchevaluationmerge
