// The options of original-authority forwarding, and the forwarding mode's option value.
#pragma once

#include <atomic>
#include <string>

#include "base/flag/cell.h"
#include "base/flag/kinds.h"
#include "base/flag/value.h"

namespace security::originalauthorityforwarding {

// How outgoing calls forward the caller's original authority.
enum Mode : int { DISABLED = 0, DARKLAUNCH = 1, ENABLED_KASO = 2, ENABLED = 3, ENABLED_V2 = 4 };

// The option value of "rpc_forward_original_authority_mode": a mode by its name, in any letter
// case. Thread-safe.
class forwardingMode : public base::flag::Value {
 public:
  explicit forwardingMode(int mode = DISABLED) : mode_(mode) {}
  std::any Get() const override { return mode_.load(std::memory_order_acquire); }
  // Accepts "DISABLED", "DARKLAUNCH", "ENABLED_KASO", "ENABLED" and "ENABLED_V2" in any letter
  // case; anything else fails with `invalid forwardingMode value: "<text>"`.
  base::Error Set(std::string_view text) override;
  // The mode's name; "UNRECOGNIZED_MODE:<n>" outside 0 to 4.
  std::string String() const override;
  int mode() const { return mode_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> mode_;
};

// The name of `mode`, as forwardingMode::String prints it.
std::string ModeName(int mode);

// Declares the four options and registers the preserve function of the original-authority key.
// Later calls do nothing.
void Init();

// The options' current values (their defaults until Init() declares them).
int CurrentMode();
bool PopulateSecurityContextState();
bool KasoSkipNilEncryptedExtensions();
base::flag::StringList ExcludedMethods();

}  // namespace security::originalauthorityforwarding
