/*
 * Answers compression requests without any codec: neither function touches the payload, so format
 * 0 passes through as it is, while formats 1 to 4 are refused in both directions.
 */
#include "rpc/payload_compression.h"

#include "base/format.h"

namespace rpc {

base::Error compressPayload(const base::ContextPtr& /*ctx*/, std::int32_t format, BufferPtr& /*frame*/,
                            std::size_t /*offset*/) {
  if (format >= 1 && format <= 4) return base::Errorf("rpc: compression format %d is not available", format);
  return {};
}

base::Error decompressPayload(std::int32_t format, message& /*m*/, std::int64_t /*uncompressedSize*/) {
  if (format == 0) return {};
  return base::Errorf("rpc: unknown compression format %v", format);
}

}  // namespace rpc
