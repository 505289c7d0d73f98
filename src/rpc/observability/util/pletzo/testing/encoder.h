// A small encoder of the in-house block compression format, for tests only: it builds streams
// from explicit literal and copy commands, with raw or coded literals, so that tests can make
// well-formed streams and then damage them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace rpc::observability::util::pletzo::testing {

// One command: a literal when `literal` is not empty, else a copy.
struct Op {
  base::Bytes literal;
  std::uint32_t copy_length = 0;  // 4 to 67
  std::uint32_t copy_offset = 0;  // 1 to 65 536
};
Op Literal(std::string_view bytes);
Op Literal(base::Bytes bytes);
Op Copy(std::uint32_t length, std::uint32_t offset);

struct Block {
  std::vector<Op> ops;
  // Literals through the block's 96-value code instead of raw.
  bool coded = false;
  // For coded literals: the alphabet and its 32 short values. Empty: the 96 values are the
  // block's most frequent literal bytes (then the lowest unused ones) and the short ones the 32
  // most frequent of them. Given values are written as they are, unchecked, so that a test can
  // write an alphabet of the wrong size.
  std::vector<std::uint8_t> alphabet;
  std::vector<std::uint8_t> short_values;
};

// Blocks of raw and of coded literals.
Block Raw(std::vector<Op> ops);
Block Coded(std::vector<Op> ops, std::vector<std::uint8_t> alphabet = {},
            std::vector<std::uint8_t> short_values = {});

// The length count byte and the little-endian length in `count_bytes` bytes (0 to 4).
base::Bytes EncodeLength(std::uint64_t length, int count_bytes);
// One block.
base::Bytes EncodeBlock(const Block& block);
// A whole stream declaring `length` in the fewest bytes, then the blocks.
base::Bytes Encode(std::uint64_t length, const std::vector<Block>& blocks);

// What decoding the blocks gives (copies run byte by byte, as the format says).
base::Bytes Expected(const std::vector<Block>& blocks);

}  // namespace rpc::observability::util::pletzo::testing
