/*
 * Builds JSON error bodies around a part that is repeated, nested or long. Repeat fills the
 * requested size, Details wraps the result as a member and ErrorBody puts that into a 403 error
 * object. Everything is joined as plain text without escaping, so each piece must already be valid
 * JSON.
 */
#include "cloud/testing/hostile_replies.h"

namespace cloud::testing {
namespace {

// Room for a reply's own members around its hostile part.
constexpr std::size_t kEnvelope = 256;

// As many copies of `item` as fit in `size` bytes with the envelope, separated by commas.
std::string Repeat(const std::string& item, std::size_t size) {
  // The added 1 is the comma: for "0" and 1,000,000 bytes this is 999,744 / 2 = 499,872 copies. A
  // size of 256 or less still gives one copy.
  const std::size_t count = size > kEnvelope ? (size - kEnvelope) / (item.size() + 1) : 1;
  std::string out;
  out.reserve(count * (item.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out;
}

// `members` must be empty or begin with its own comma, as Details does.
std::string ErrorBody(const std::string& message, const std::string& members) {
  return R"({"error":{"code":403,"message":")" + message + R"(")" + members + "}}";
}

std::string Details(const std::string& list) { return R"(,"details":[)" + list + "]"; }

}  // namespace

// `size - kEnvelope` is unsigned, so the rows rely on the header's minimum size.
std::vector<HostileReply> HostileErrorReplies(std::size_t size) {
  const std::string deep_array = std::string(kHostileDepth, '[') + std::string(kHostileDepth, ']');
  std::string deep_object = "{}";
  // Counts from 1 because "{}" is already one level: 249 wraps make 250.
  for (std::size_t i = 1; i < kHostileDepth; ++i) deep_object = R"({"a":)" + deep_object + "}";
  constexpr std::size_t kTooDeep = 40'000;
  return {
      {"deep arrays", ErrorBody("denied", Details(Repeat(deep_array, size)))},
      {"deep objects", ErrorBody("denied", Details(Repeat(deep_object, size)))},
      {"wide arrays", ErrorBody("denied", Details("[" + Repeat("0", size) + "]"))},
      {"long message", ErrorBody(std::string(size - kEnvelope, 'm'), "")},
      {"long escaped detail", ErrorBody("denied", Details("\"" + std::string(size - kEnvelope, '<') + "\""))},
      {"deep details", ErrorBody("denied", Details(std::string(kTooDeep, '[') + std::string(kTooDeep, ']')))},
      {"deep typed detail",
       ErrorBody("denied", Details(R"({"@type":"type.googleapis.com/google.protobuf.Value","value":[)" +
                               Repeat(deep_array, size) + "]}"))},
      {"many items",
       ErrorBody("denied", R"(,"errors":[)" + Repeat(R"({"reason":"forbidden","message":"no"})", size) + "]")},
  };
}

}  // namespace cloud::testing
