// Start-up of the status package: declares util_status_save_stack_trace and registers the
// generic space. Called once by halvane::Start (tests may call it again; later calls do
// nothing).
#pragma once

namespace base::status {

void Init();

}  // namespace base::status
