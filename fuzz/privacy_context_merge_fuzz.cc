// Feeds the privacy contexts that arrive on in-house calls arbitrary bytes: the context of an
// incoming request (stored into a server's fresh holder), of a unary response and of a stream
// message (each merged into a client's holder that already holds a context). Input, in the
// framing of fuzz_input.h: the four serialized PrivacyContext messages (request, the client's
// own, response, stream message) as chunks; one that does not parse is left out.
//
// A holder that is there never answers as misconfigured (code 9): taking a copy gives one, or
// none with code 5 when the copy holds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/context.h"
#include "fuzz/fuzz_input.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/propagation/propagation.h"
#include "privacy/wrapper/wrapper.h"

namespace {

using privacy::context::PrivacyContext;

// Whether `result` comes from a holder: a copy, or none because there was nothing to copy.
bool FromHolder(const privacy::privacycontext::PrivacyContextResult& result) {
  if (result.status.ok()) return result.pc.has_value();
  return !result.pc && result.status.CanonicalCode() == 5;
}

std::optional<PrivacyContext> Parse(base::ByteView bytes) {
  PrivacyContext pc;
  if (!pc.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
  return pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pcx = privacy::privacycontext;
  fuzz::FuzzInput in(data, size);
  std::optional<PrivacyContext> request = Parse(in.Chunk());
  std::optional<PrivacyContext> own = Parse(in.Chunk());
  const std::optional<PrivacyContext> response = Parse(in.Chunk());
  const std::optional<PrivacyContext> stream = Parse(in.Chunk());

  const base::ContextPtr server = privacy::wrapper::WithNewHolder(base::Background());
  pcx::MergeFromRequest(server, request ? &*request : nullptr);
  if (!FromHolder(privacy::propagation::GetForRequest(server))) std::abort();
  if (!FromHolder(privacy::propagation::GetForResponse(server))) std::abort();

  const base::ContextPtr client = privacy::wrapper::WithNewHolder(base::Background());
  pcx::MergeFromRequest(client, own ? &*own : nullptr);
  pcx::MergeFromResponse(client, response ? &*response : nullptr);
  privacy::propagation::MergeFromStreamResponse(client, stream ? &*stream : nullptr);
  if (!FromHolder(privacy::propagation::GetForRequest(client))) std::abort();
  return 0;
}
