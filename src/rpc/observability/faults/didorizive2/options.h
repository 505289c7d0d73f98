// The cells of the fault-injection library's options, declared by Init(). Read from any thread.
#pragma once

#include <string>

#include "base/flag/cell.h"

namespace rpc::observability::faults::didorizive2 {

struct OptionCells {
  const base::flag::Cell<bool>* enable_subsystem = nullptr;
  const base::flag::Cell<bool>* enable_fake_responses = nullptr;
  const base::flag::Cell<std::string>* rules = nullptr;
  const base::flag::Cell<std::string>* rules_path = nullptr;  // deprecated
  const base::flag::Cell<std::string>* rulefile_path = nullptr;
  const base::flag::Cell<std::string>* batch_rules = nullptr;
  const base::flag::Cell<std::string>* batch_rulefile_path = nullptr;
  const base::flag::Cell<bool>* enable_didorizive = nullptr;
};

// All null before Init().
const OptionCells& Options();

}  // namespace rpc::observability::faults::didorizive2
