// Feeds arbitrary bytes to the signer framing's stream reader and decodes every record it gives
// in every form; whatever decodes as a request's data and options encodes back to the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/auth/certsigner/client/codec.h"

namespace client = cloud::auth::certsigner::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  // Hands the input out in pieces of varying size, as a pipe would.
  client::RecordReader records([&](char* buf, std::size_t want) -> base::Result<std::size_t> {
    std::size_t n = std::min({want, size - pos, std::size_t{1} + (pos * 7) % 13});
    std::copy(data + pos, data + pos + n, buf);
    pos += n;
    return n;
  });
  for (int i = 0; i < 64; ++i) {
    auto record = records.Next();
    if (!record || !*record) return 0;
    const std::string& r = **record;
    if (r.size() > client::kMaxRecordSize) std::abort();
    (void)client::DecodeRequestHeader(r);
    (void)client::DecodeResponseHeader(r);
    (void)client::DecodeEmpty(r);
    (void)client::DecodeBytes(r);
    (void)client::DecodeByteList(r);
    if (auto args = client::DecodeDataArgs(r)) {
      auto again = client::EncodeDataArgs(*args);
      if (!again || again->substr(4) != r) std::abort();
    }
  }
  return 0;
}
