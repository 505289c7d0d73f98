// The process-wide zstd encoder and decoder of the in-house RPC payloads (payload format 4).
//
// Both are made once at package start-up from the option values captured then
// (MakeProcessZstdCodecs), so later option changes do not reach them; their zstd contexts are made
// on first use, which keeps zstd out of the process's start-up. zstd contexts are not thread-safe:
// each codec keeps a pool of idle contexts under a mutex and lends one to each call, so any number
// of connections may encode and decode at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/core/bufpool.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace rpc {

// The zstd level of the runtime's level option: 2 or less the fastest (1), 3 to 5 the default (3),
// 6 to 9 better compression (7), 10 and more the best compression (11).
int ZstdLevelOfOption(long long option);

class ZstdEncoder {
 public:
  // Frames at `level` with a window of 2^window_log bytes, window_log clamped to zstd's bounds.
  ZstdEncoder(int level, long long window_log);
  ~ZstdEncoder();
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;

  // One zstd frame holding `in`, its content size recorded.
  base::Result<base::Bytes> Encode(base::ByteView in);

 private:
  ZSTD_CCtx_s* Take();
  void Give(ZSTD_CCtx_s* ctx);

  const int level_;
  const long long window_log_;
  std::mutex mu_;
  std::vector<ZSTD_CCtx_s*> idle_;  // guarded by mu_
};

class ZstdDecoder {
 public:
  ZstdDecoder();
  ~ZstdDecoder();
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  // Decodes every frame of `in` into `out`, reusing its storage when it is free and large enough
  // (else a pooled buffer); `size_hint` sizes the first allocation (capped by the ceiling of
  // payload_ceiling.h). A frame whose window is larger than the ceiling is refused, and so is
  // output past the ceiling (DecodedPayloadTooLarge). Fails with zstd's reason, or on a cut frame.
  // Memory: the output (as BoundedOutput grows it) and the frame's window; a context left
  // holding a window above 16 MiB is freed, not pooled.
  base::Error Decode(base::ByteView in, std::size_t size_hint, BufferPtr& out);

 private:
  ZSTD_DCtx_s* Take();
  void Give(ZSTD_DCtx_s* ctx);

  std::mutex mu_;
  std::vector<ZSTD_DCtx_s*> idle_;  // guarded by mu_
};

// Makes the process-wide encoder and decoder from the level option and the window option (log 2
// of the window), once; later calls do nothing.
void MakeProcessZstdCodecs(long long level_option, long long window_option);
// The process-wide codecs; made from the options' defaults (level 1, window 2^18) when
// MakeProcessZstdCodecs has not run.
ZstdEncoder& ProcessZstdEncoder();
ZstdDecoder& ProcessZstdDecoder();

}  // namespace rpc
