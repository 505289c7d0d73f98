/*
 * Declares options whose values are thrown away and records in one process-wide set which of them
 * were given. Parsing ends in Retired::Set, which adds the name under the lock; WarnSetRetired
 * later walks a copy of the set and logs a line per name.
 */
#include "base/retiredflag/retiredflag.h"

#include <mutex>
#include <set>

#include "base/context.h"
#include "base/flag/flag.h"
#include "base/log/log.h"
#include "base/registry/registry.h"

namespace base::retiredflag {
namespace {

struct SetRetired {
  std::mutex mu;
  std::set<std::string> names;
};

SetRetired& Registry() {
  // Never deleted, so it stays usable during static destruction.
  static auto* registry = new SetRetired();
  return *registry;
}

// The value of a retired option: accepts any text and keeps none.
class Retired final : public flag::Value {
 public:
  Retired(std::string name, bool is_bool) : name_(std::move(name)), is_bool_(is_bool) {}

  std::any Get() const override { return std::any(); }
  Error Set(std::string_view) override {
    SetRetired& r = Registry();
    std::lock_guard<std::mutex> l(r.mu);
    r.names.insert(name_);
    return Error();
  }
  std::string String() const override { return ""; }
  bool IsBoolFlag() const override { return is_bool_; }

 private:
  std::string name_;
  bool is_bool_;
};

}  // namespace

void NewBool(std::string_view declarer, std::string_view name) {
  flag::Var(std::make_shared<Retired>(std::string(name), true), declarer, name, "retired flag");
  // Var must come first: Lookup finds the option it registered.
  flag::Lookup(name)->hidden = true;
}

std::vector<std::string> SetNames() {
  SetRetired& r = Registry();
  // Copying lets the caller log without holding the lock, which Set also takes.
  std::lock_guard<std::mutex> l(r.mu);
  return {r.names.begin(), r.names.end()};
}

void WarnSetRetired() {
  for (const std::string& name : SetNames()) {
    log::WarningContextf(Background(), "WARNING: setting retired flag --%s", name);
  }
}

void Init() { halvane::registry::RegisterInit(&WarnSetRetired); }

}  // namespace base::retiredflag
