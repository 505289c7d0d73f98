// An effective switch of the fault-injection library: it follows its option until the library's
// start-up callback fixes it off, which it does when the option is off at that moment. Any
// thread may read it; Follow and FixOffIfOptionOff run on the start-up thread.
#pragma once

#include <atomic>

#include "base/flag/cell.h"

namespace rpc::observability::faults::didorizive2 {

class Switch {
 public:
  // Makes the switch follow `option`. REQUIRES: the cell lives as long as the process.
  void Follow(const base::flag::Cell<bool>* option) { option_.store(option); }
  // When the option is off now, the switch stays off for good.
  void FixOffIfOptionOff() {
    if (!On()) fixed_off_.store(true);
  }
  bool On() const {
    const base::flag::Cell<bool>* option = option_.load();
    return !fixed_off_.load() && option != nullptr && option->Load();
  }

 private:
  std::atomic<const base::flag::Cell<bool>*> option_{nullptr};
  std::atomic<bool> fixed_off_{false};
};

// The process-wide switches: the subsystem switch, which rule insertion reads, and the
// fake-responses switch of the matching hooks.
Switch& SubsystemSwitch();
Switch& FakeResponsesSwitch();

}  // namespace rpc::observability::faults::didorizive2
