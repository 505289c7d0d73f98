// Feeds arbitrary texts to the parser of credential commands' responses, as a command's output
// and as its output file. A token it gives is never empty; a text that is not JSON is refused
// with a message that tells only its size, never its content (it may be a bare token).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "cloud/auth/credentials/externalaccount/executable.h"

namespace externalaccount = cloud::auth::credentials::externalaccount;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const bool output_file : {false, true}) {
    auto token = externalaccount::parseSubjectTokenFromSource(in, output_file ? "output file" : "response",
                                                              1700000000, output_file);
    if (token) {
      if (token->empty()) std::abort();
      continue;
    }
    const std::string& message = token.error().message();
    if (message.rfind("credentials: unable to parse ", 0) == 0 &&
        message != base::Sprintf("credentials: unable to parse %q: <%d bytes that are not JSON>",
                                 output_file ? "output file" : "response", size)) {
      std::abort();
    }
  }
  return 0;
}
