/*
 * Copies a file's raw bytes through stream-buffer iterators, which skip no whitespace; binary mode
 * keeps line ends.
 */
#include "base/testutil/read_file.h"

#include <fstream>
#include <iterator>

namespace base::testutil {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace base::testutil
