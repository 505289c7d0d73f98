/*
 * Holds two flag cells behind atomic pointers, published by Init and read by the getters at each
 * call, so a flag set later takes effect at the next read. Before Init the getters return the same
 * constants that Init passes as the flags' defaults, so declaring the flags does not by itself
 * change an answer.
 */
#include "host/talvexskiro/talvexskiro.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace host::talvexskiro {
namespace {

constexpr std::string_view kDeclarer = "halvane3/host/talvexskiro.init";
constexpr bool kAddAnnotationsDefault = true;
constexpr std::int64_t kInverseProbabilityDefault = 5;

// Null until Init has stored the declared flag's cell; the getters test for that.
std::atomic<const base::flag::Cell<bool>*> add_annotations{nullptr};
std::atomic<const base::flag::Cell<std::int64_t>*> inverse_probability{nullptr};

}  // namespace

void Init() {
  // Repeated or concurrent calls declare the flags once; a later caller returns after both
  // pointers are stored.
  static std::once_flag once;
  std::call_once(once, [] {
    add_annotations.store(base::flag::Bool(kDeclarer, "talvex_add_annotations_to_skiro", kAddAnnotationsDefault,
                                           "If true, Talvex resource usage and tag updates will be written as Skiro "
                                           "annotations."));
    inverse_probability.store(base::flag::Int64(
        kDeclarer, "talvex_skiro_proto_inverse_probability", kInverseProbabilityDefault,
        "The frequency of logging Talvex operations to Skiro is reduced by this factor. Please consult the Talvex "
        "and Skiro teams before changing it."));
  });
}

bool AddAnnotationsToSkiro() {
  const auto* cell = add_annotations.load();
  return cell != nullptr ? cell->Load() : kAddAnnotationsDefault;
}

std::int64_t ProtoInverseProbability() {
  const auto* cell = inverse_probability.load();
  return cell != nullptr ? cell->Load() : kInverseProbabilityDefault;
}

}  // namespace host::talvexskiro
