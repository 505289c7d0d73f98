// The main of a fuzz target's replay binary (bin/<name>_replay), built by every build that is not
// a libFuzzer build: it calls the target's LLVMFuzzerTestOneInput once for each file it is given,
// directly or inside a folder (recursively, in name order), so ctest runs every target on its
// seed corpus with g++ and, in a -DSANITIZE=ON build, under the sanitizers.
//
//   <name>_replay <file-or-folder>...
//
// Each input is copied into an allocation of exactly its size, so a read past its end is one
// AddressSanitizer sees. The name of each input goes to standard error before it runs, so the
// output of a crashing run ends with the input that crashed it. No input at all is a failure:
// a target whose corpus went missing must not pass by running nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool Collect(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) {
    std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", path.string().c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "fuzz replay: reading %s: %s\n", path.string().c_str(), ec.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool Run(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  auto exact = std::make_unique_for_overwrite<std::uint8_t[]>(ec ? 0 : size);
  if (ec || !in || !in.read(reinterpret_cast<char*>(exact.get()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.string().c_str());
    return false;
  }
  std::fprintf(stderr, "fuzz replay: %s (%ju bytes)\n", path.string().c_str(), size);
  std::fflush(stderr);
  LLVMFuzzerTestOneInput(exact.get(), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs (usage: %s <file-or-folder>...)\n", argc > 0 ? argv[0] : "replay");
    return 1;
  }
  for (const fs::path& path : inputs) {
    if (!Run(path)) return 1;
  }
  std::fprintf(stderr, "fuzz replay: %zu inputs ran\n", inputs.size());
  return 0;
}
