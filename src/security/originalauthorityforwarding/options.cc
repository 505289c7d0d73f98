/*
 * Holds the process options that steer original-authority forwarding and converts the mode between
 * its name and its number. Init() ties the options to long-lived storage, and the accessors read
 * that storage at each call, so a changed option shows at the next read. The accessors also work
 * before Init(), when they return the defaults.
 */
#include "security/originalauthorityforwarding/options.h"

#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

#include "base/flag/flag.h"
#include "base/format.h"
#include "security/originalauthoritycontext/key.h"

namespace security::originalauthorityforwarding {
namespace {

constexpr std::string_view kDeclarer = "halvane3/security/originalauthorityforwarding.init";
// The position of a name is its Mode number, so the order here must follow the enum: "ENABLED_V2"
// at index 4 is mode 4.
constexpr std::array<std::string_view, 5> kModeNames = {"DISABLED", "DARKLAUNCH", "ENABLED_KASO", "ENABLED",
                                                        "ENABLED_V2"};

// Starts as DISABLED, the constructor's default, so nothing is forwarded until the option is set.
const std::shared_ptr<forwardingMode>& ModeValue() {
  static auto* mode = new std::shared_ptr<forwardingMode>(std::make_shared<forwardingMode>());
  return *mode;
}

base::flag::Cell<bool>* PopulateCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}

base::flag::Cell<bool>* KasoSkipCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}

// Null until Init() publishes the declared cell; ExcludedMethods() reads null as an empty list.
std::atomic<const base::flag::Cell<base::flag::StringList>*> excluded{nullptr};

}  // namespace

std::string ModeName(int mode) {
  if (mode >= 0 && mode < static_cast<int>(kModeNames.size())) return std::string(kModeNames[mode]);
  return base::Sprintf("UNRECOGNIZED_MODE:%d", mode);
}

base::Error forwardingMode::Set(std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char is required, since toupper is undefined for negative char values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    // The whole name must match, so "enabled_v2" is stored as 4 and "enabled_v" is an error. On an
    // error the earlier mode stays in force.
    if (upper == kModeNames[i]) {
      mode_.store(static_cast<int>(i), std::memory_order_release);
      return {};
    }
  }
  return base::Errorf("invalid forwardingMode value: %q", text);
}

std::string forwardingMode::String() const { return ModeName(mode()); }

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::BoolVar(PopulateCell(), kDeclarer, "populate_original_authority_security_context_state", true,
                        "Populate SecurityContextState in OriginalAuthority.");
    base::flag::Var(ModeValue(), kDeclarer, "rpc_forward_original_authority_mode",
                    "Choose a default OriginalAuthority forward mode. One of DISABLED, DARKLAUNCH, ENABLED_KASO, "
                    "ENABLED or ENABLED_V2 (in any letter case).");
    // The release store pairs with the acquire load in ExcludedMethods(), so a thread that sees
    // the pointer also sees a fully built cell.
    excluded.store(base::flag::StringListOption(
                       kDeclarer, "rpc_forward_original_authority_excluded_methods", {},
                       "A list of RPC methods that are excluded from OriginalAuthority forwarding. Wildcards are "
                       "supported: 'example.FooService.*' excludes every method of a service, '*Get' every method "
                       "whose name ends in Get."),
                   std::memory_order_release);
    base::flag::BoolVar(KasoSkipCell(), kDeclarer, "rpc_forward_original_authority_kaso_skip_nil_encrypted_ext", true,
                        "If true, skip OA forwarding in ENABLED_KASO mode when encrypted extensions are nil. It has "
                        "no effect in other modes. This flag preserves legacy behavior but new users should set "
                        "this flag to false.");
    // Detached work can then carry an explicitly stored authority along, without a separate call
    // by the program.
    originalauthoritycontext::Init();
  });
}

int CurrentMode() { return ModeValue()->mode(); }
bool PopulateSecurityContextState() { return PopulateCell()->Load(); }
bool KasoSkipNilEncryptedExtensions() { return KasoSkipCell()->Load(); }

base::flag::StringList ExcludedMethods() {
  const auto* cell = excluded.load(std::memory_order_acquire);
  return cell ? cell->Load() : base::flag::StringList{};
}

}  // namespace security::originalauthorityforwarding
