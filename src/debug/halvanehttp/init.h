// Start-up of the debug access layer.
#pragma once

namespace debug::halvanehttp {

// Makes the default Handler and the serving values, and registers "/httpz" (straight on the
// default page table) and "/rateaclz" (behind the "debugging" check) with their help entries.
void Init();

}  // namespace debug::halvanehttp
