// Feeds arbitrary bytes to the readings of the metadata server's lists (the first byte's low bit
// picks the tags' JSON over the lines of an attributes or scopes listing). Neither may crash;
// a line never holds a line end nor starts or ends with white space, and there is one more line
// than the stripped body has line ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "cloud/auth/metadata/lists.h"
#include "fuzz/fuzz_input.h"

namespace metadata = cloud::auth::metadata;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool tags = (in.Byte() & 1) != 0;
  base::ByteView rest = in.Rest();
  const std::string_view body(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (tags) {
    (void)metadata::ParseTags(body);
    return 0;
  }
  const auto lines = metadata::ParseLines(body);
  const std::string_view stripped = base::TrimSpace(body);
  if (lines.size() != static_cast<std::size_t>(std::count(stripped.begin(), stripped.end(), '\n')) + 1) std::abort();
  for (const std::string& line : lines) {
    if (line.find('\n') != std::string::npos) std::abort();
    if (!line.empty() && (IsSpace(line.front()) || IsSpace(line.back()))) std::abort();
  }
  return 0;
}
