// The set of log-entry kinds whose payloads the call binary log keeps whole: the value of
// rpc_log_full_messages. Its text form is a comma-separated list of kind names
// ("client_request", ..., "server_stream_response") and group words ("all", "client",
// "server"). Any thread may read the value while the parser replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/flag/value.h"
#include "base/result.h"

namespace rpc {

// Kind bits, in the order of their names.
inline constexpr std::uint32_t kLogClientRequest = 0x01;
inline constexpr std::uint32_t kLogClientResponse = 0x02;
inline constexpr std::uint32_t kLogServerRequest = 0x04;
inline constexpr std::uint32_t kLogServerResponse = 0x08;
inline constexpr std::uint32_t kLogClientStreamRequest = 0x10;
inline constexpr std::uint32_t kLogClientStreamResponse = 0x20;
inline constexpr std::uint32_t kLogServerStreamRequest = 0x40;
inline constexpr std::uint32_t kLogServerStreamResponse = 0x80;

// The set a text names: empty text gives the empty set; each comma-separated item, compared
// exactly, adds its bits; any other item (an empty one too) fails with
// "unknown rpc_log_full_messages value: %q".
base::Result<std::uint32_t> ParseBinaryLogType(std::string_view text);
// The names of the set kinds in bit order, joined with ","; empty for the empty set.
std::string BinaryLogTypeString(std::uint32_t set);

// The option's value: parsed text stored atomically; a refused text keeps the old set.
class binaryLogType final : public base::flag::Value {
 public:
  std::uint32_t Load() const { return set_.load(std::memory_order_relaxed); }
  std::any Get() const override { return Load(); }
  base::Error Set(std::string_view text) override;
  std::string String() const override { return BinaryLogTypeString(Load()); }

 private:
  std::atomic<std::uint32_t> set_{0};
};

// The process's rpc_log_full_messages value.
binaryLogType& BinaryLogFullMessages();

}  // namespace rpc
