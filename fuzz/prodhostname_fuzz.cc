// Feeds arbitrary bytes to the production host-name recogniser and compares it with RE2 reading
// the grammar's patterns: the same names are accepted, a refused text fails at the first byte
// that no name can have there, and the spans of an accepted name lie in order inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/prodhostname/parse.h"
#include "host/prodhostname/prodhostname.h"
#include "host/prodhostname/testdata/grammar.h"

namespace prodhostname = host::prodhostname;

namespace {

// Finding the expected offset costs a match per byte; longer inputs are compared on acceptance.
constexpr std::size_t kOffsetCheckLimit = 512;

bool InOrder(const prodhostname::Span& span, std::size_t size) { return span.start <= span.end && span.end <= size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto* const re2 = new prodhostname::testdata::GrammarRegexps;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = prodhostname::Parse(input);
  if (size > prodhostname::kMaxNameLength) {
    if (parsed || !base::Is(parsed.error(), prodhostname::kErrInputTooBig)) std::abort();
    return 0;
  }
  if (parsed.has_value() != RE2::FullMatch(input, re2->name)) std::abort();
  if (parsed) {
    const prodhostname::Spans& s = *parsed;
    for (const auto& span : {s.machine, s.host, s.cluster, s.number, s.suffix, s.domain, s.port}) {
      if (!InOrder(span, size)) std::abort();
    }
    if (s.number.end != s.machine.end || s.suffix.start != s.number.end || s.host.end != s.suffix.end) std::abort();
    const prodhostname::ProdHostname name = prodhostname::NewProdHostname(input);
    if (!name.Cluster() || !name.WithoutIPVersion()) std::abort();
    (void)name.Suffix();
    (void)name.Domain();
  } else if (size <= kOffsetCheckLimit) {
    const auto* detail = base::As<prodhostname::ParseError>(parsed.error());
    if (detail == nullptr || detail->offset != re2->ErrorOffset(input)) std::abort();
  }
  return 0;
}
