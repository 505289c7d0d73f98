// qp::Trie against a std::map: the input is a list of operations, each a byte and a chunk
// (fuzz_input.h). An even byte stores the chunk as a key (with a counter as its value), an odd
// one looks the chunk up; after every operation the trie's answers (Set's older value, the
// longest prefix and its value) must be the brute-force answers over the map.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/fuzz_input.h"
#include "host/qp/qp.h"
#include "host/qp/testing/brute_force.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  qp::Trie<int> trie;
  std::map<std::string, int> model;
  int counter = 0;
  while (!in.empty()) {
    const bool store = in.Byte() % 2 == 0;
    const std::string key(in.ChunkText());
    if (store) {
      auto old = trie.Set(key, counter);
      auto it = model.find(key);
      if (old.has_value() != (it != model.end()) || (old && *old != it->second)) std::abort();
      model[key] = counter++;
    }
    auto want = qp::testing::BruteForceLongestPrefix(model, key);
    auto got = trie.LongestPrefix(key);
    if ((got.value != nullptr) != want.has_value()) std::abort();
    if (want && (got.prefix != want->first || *got.value != want->second)) std::abort();
  }
  return 0;
}
