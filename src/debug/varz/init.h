// Start-up of the exported-variable and option pages.
#pragma once

namespace debug::varz {

// Declares the five options, creates the variable registry and registers "/varz" and "/flagz"
// straight on the default page table, with their help entries.
void Init();

}  // namespace debug::varz
