// Start-up step of payload compression.
#include "rpc/core/internal/startup_steps.h"
#include "rpc/core/options.h"
#include "rpc/core/zstd_codec.h"

namespace rpc::internal {

void MakeZstdCodecs() {
  MakeProcessZstdCodecs(Captured().zstd_compression_level, Captured().zstd_compression_window);
}

}  // namespace rpc::internal
