// The task-status hook: one process-wide function that receives the text of a fatal
// command-line error before the process ends.
//
// The cluster-task package installs its status writer while packages start; the option parser
// calls Report when it gives up. Set and Report may be called from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace base::taskstatus {

using Hook = std::function<void(std::string_view status)>;

// Replaces the hook (the default does nothing).
void SetHook(Hook hook);

// Hands `status` to the installed hook.
void Report(std::string_view status);

}  // namespace base::taskstatus
