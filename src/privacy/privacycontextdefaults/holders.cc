/*
 * Each piece of state is a function-local static pointer to a heap object that is never deleted,
 * so it is built on first use and stays usable while other statics are destroyed at exit. The two
 * holders publish whole messages, while the failure counters sit in a list that is read and
 * changed under one mutex.
 */
#include "privacy/privacycontextdefaults/holders.h"

#include <mutex>
#include <utility>

namespace privacy::privacycontextdefaults {
namespace {

struct Counters {
  std::mutex mu;
  std::vector<InitCounter> list;  // guarded by mu
};

Counters& TheCounters() {
  static auto* counters = new Counters();
  return *counters;
}

}  // namespace

ConfigHolder<PrivacyContextDefaultConfig>& DefaultConfigHolder() {
  static auto* holder = new ConfigHolder<PrivacyContextDefaultConfig>();
  return *holder;
}

ConfigHolder<PrivacyContextDefaultTestConfig>& TestConfigHolder() {
  static auto* holder = new ConfigHolder<PrivacyContextDefaultTestConfig>();
  return *holder;
}

void AddInitCounter(std::optional<PrivacyContextDefaultConfig::Source> failed_parse_source,
                    std::optional<ConfigValidationErrors> failed_validation) {
  std::lock_guard lock(TheCounters().mu);
  TheCounters().list.push_back({failed_parse_source, failed_validation});
}

std::vector<InitCounter> InitCounters() {
  // The list is copied while the lock is still held, so the caller gets a snapshot that later
  // additions do not touch.
  std::lock_guard lock(TheCounters().mu);
  return TheCounters().list;
}

void SetTestConfigForTest(PrivacyContextDefaultTestConfig config) { TestConfigHolder().Store(std::move(config)); }

void ResetForTest() {
  DefaultConfigHolder().Store(PrivacyContextDefaultConfig());
  TestConfigHolder().Store(PrivacyContextDefaultTestConfig());
  std::lock_guard lock(TheCounters().mu);
  TheCounters().list.clear();
}

}  // namespace privacy::privacycontextdefaults
