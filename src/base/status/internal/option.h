// The cell behind util_status_save_stack_trace, declared on the option registry by Init().
#pragma once

#include "base/flag/cell.h"

namespace base::status::internal {

// The process-wide cell (never destroyed).
base::flag::Cell<bool>* SaveStackTraceCell();

}  // namespace base::status::internal
