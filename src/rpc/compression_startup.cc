// Start-up step of payload compression.
#include "rpc/internal/startup_steps.h"
#include "rpc/options.h"
#include "rpc/zstd_codec.h"

namespace rpc::internal {

void MakeZstdCodecs() {
  MakeProcessZstdCodecs(Captured().zstd_compression_level, Captured().zstd_compression_window);
}

}  // namespace rpc::internal
