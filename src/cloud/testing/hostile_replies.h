// Error replies that a hostile or broken server may answer a JSON API call with, for the tests
// and the benchmark of the error decoding: every one is a valid reply of about `size` bytes
// at most (the deep-details one is shorter; `size` is at least 1024) whose decoding or error text is costly when done naively.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cloud::testing {

struct HostileReply {
  std::string name;
  std::string body;
};

// Nesting depth of the deep rows: within the JSON reader's limit of 256 with the reply's own
// levels. The deep-details row nests 40,000 levels, far past it.
inline constexpr std::size_t kHostileDepth = 250;

// The rows, in this order: "deep arrays", "deep objects", "wide arrays", "long message",
// "long escaped detail", "deep details", "deep typed detail", "many items".
std::vector<HostileReply> HostileErrorReplies(std::size_t size = 1'000'000);

}  // namespace cloud::testing
