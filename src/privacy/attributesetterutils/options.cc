/*
 * Holds the cells behind the setter options and declares them as flags. Each cell is created on
 * first use by its own function; Init and the public accessors go through those same functions, so
 * both see one object whichever runs first.
 */
#include "privacy/attributesetterutils/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace privacy::attributesetterutils {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/attributesetterutils.init";
constexpr std::int64_t kDefaultPosiSamplingRate = 1;

// The cell is allocated once and never deleted, so pointers to it stay valid even while static
// objects are destroyed at exit. It starts with the same default that Init declares, so a read
// before Init gives the same answer as an unset flag. The four functions below follow this
// pattern; change a default in both places.
base::flag::Cell<bool>* ProductIdCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* SemanticPurposeCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* PosiCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* DisableHashV2Cell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}
base::flag::Cell<std::int64_t>* PosiSamplingRateCell() {
  // The constant is shared with the declaration in Init, which keeps the two defaults equal.
  static auto* cell = new base::flag::Cell<std::int64_t>(kDefaultPosiSamplingRate);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  // Concurrent callers wait until the declarations are finished, so all five flags are declared
  // once Init returns. The once flag also keeps a second call from declaring the same names again.
  std::call_once(once, [] {
    base::flag::BoolVar(ProductIdCell(), kDeclarer, "ddt_set_product_id_setter_hash", true,
                        "If true, a hash of the job that set Product ID will be set into the PrivacyContext.");
    base::flag::BoolVar(SemanticPurposeCell(), kDeclarer, "ddt_set_semantic_purpose_setter_hash", true,
                        "If true, a hash of the job that set SemanticPurpose will be set into the PrivacyContext.");
    base::flag::BoolVar(PosiCell(), kDeclarer, "ddt_set_posi_setter_hash", true,
                        "If true, a hash of the job that set PROVISION_OF_SERVICE_INFRASTRUCTURE will be set into "
                        "the PrivacyContext.");
    base::flag::BoolVar(DisableHashV2Cell(), kDeclarer, "disable_hash_v2", false,
                        "Override to disable the use of v2 hashing. Emergency flag in case of unexpected issues with "
                        "v2 hashing.");
    base::flag::IntVar(PosiSamplingRateCell(), kDeclarer, "posi_setter_hash_v2_sampling_rate",
                       kDefaultPosiSamplingRate, "Sampling rate for posi setter hash v2 (0-1000).");
  });
}

// The accessors hand out const pointers, so callers can read an option but not change it through
// them. A pointer taken before Init need not be fetched again, because Init declares the flag on
// that same cell.
const base::flag::Cell<bool>* SetProductIdSetterHashOption() { return ProductIdCell(); }
const base::flag::Cell<bool>* SetSemanticPurposeSetterHashOption() { return SemanticPurposeCell(); }
const base::flag::Cell<bool>* SetPosiSetterHashOption() { return PosiCell(); }
const base::flag::Cell<bool>* DisableHashV2Option() { return DisableHashV2Cell(); }
const base::flag::Cell<std::int64_t>* PosiSetterHashV2SamplingRateOption() { return PosiSamplingRateCell(); }

}  // namespace privacy::attributesetterutils
