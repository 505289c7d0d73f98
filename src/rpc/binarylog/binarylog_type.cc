/*
 * Turns the text of the full-message option into a bit set and back, and holds the process's
 * current set. Parsing splits at commas and merges the bits of each item; Set stores the result
 * only once the whole text has parsed, so readers never see a partly parsed list.
 */
#include "rpc/binarylog/binarylog_type.h"

#include <array>

#include "base/format.h"

namespace rpc {
namespace {

struct KindName {
  std::string_view name;
  std::uint32_t bits;
};

// The order here is the output order of BinaryLogTypeString, whatever order the parsed text had.
constexpr std::array<KindName, 8> kKinds = {{
    {"client_request", kLogClientRequest},
    {"client_response", kLogClientResponse},
    {"server_request", kLogServerRequest},
    {"server_response", kLogServerResponse},
    {"client_stream_request", kLogClientStreamRequest},
    {"client_stream_response", kLogClientStreamResponse},
    {"server_stream_request", kLogServerStreamRequest},
    {"server_stream_response", kLogServerStreamResponse},
}};

constexpr std::uint32_t kClientKinds =
    kLogClientRequest | kLogClientResponse | kLogClientStreamRequest | kLogClientStreamResponse;
constexpr std::uint32_t kServerKinds =
    kLogServerRequest | kLogServerResponse | kLogServerStreamRequest | kLogServerStreamResponse;

base::Result<std::uint32_t> ItemBits(std::string_view item) {
  if (item == "all") return kClientKinds | kServerKinds;
  if (item == "client") return kClientKinds;
  if (item == "server") return kServerKinds;
  for (const KindName& kind : kKinds) {
    if (item == kind.name) return kind.bits;
  }
  return base::Fail(base::Errorf("unknown rpc_log_full_messages value: %q", item));
}

}  // namespace

base::Result<std::uint32_t> ParseBinaryLogType(std::string_view text) {
  if (text.empty()) return 0u;
  std::uint32_t set = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma the count is npos, so substr takes all that remains. For "all," a last,
    // empty item is left after the comma and is refused.
    auto bits = ItemBits(text.substr(0, comma));
    if (!bits) return bits;
    // Merging with OR makes repeated or overlapping items harmless.
    set |= *bits;
    if (comma == std::string_view::npos) return set;
    text.remove_prefix(comma + 1);
  }
}

std::string BinaryLogTypeString(std::uint32_t set) {
  std::string out;
  for (const KindName& kind : kKinds) {
    if ((set & kind.bits) == 0) continue;
    if (!out.empty()) out += ',';
    out += kind.name;
  }
  return out;
}

base::Error binaryLogType::Set(std::string_view text) {
  auto set = ParseBinaryLogType(text);
  if (!set) return set.error();
  set_.store(*set, std::memory_order_relaxed);
  return {};
}

binaryLogType& BinaryLogFullMessages() {
  // Never deleted, so the reference stays valid even for code that runs during process exit.
  static auto* value = new binaryLogType();
  return *value;
}

}  // namespace rpc
