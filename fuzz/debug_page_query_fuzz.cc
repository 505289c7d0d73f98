// Feeds arbitrary requests to the debug pages that read query parameters: "/tracez" (sampling
// override), "/requestz" (request traces), "/varz" and "/flagz" (exported variables and
// options). Input, in the framing of fuzz_input.h: a byte (bit 0: POST with a form body, else
// GET; the rest picks the page), the query text, the form body.
//
// Option changes through "/varz" and "/flagz" are switched on for the fuzz options below only,
// so no input can change an option the process runs on. A request that does not parse is
// skipped; every page answers with a status of its own; the sampling override keeps a period
// of at least 1; the request-trace links of the parsed arguments parse back to the same
// arguments; a fuzz option that a page changed still prints a text that sets it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/flag/flag.h"
#include "debug/requestz/page.h"
#include "debug/requestz/page_args.h"
#include "debug/requestz/registry.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/trace/tracez.h"
#include "debug/varz/guard.h"
#include "debug/varz/pages.h"
#include "debug/varz/registry.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::string_view kDeclarer = "halvane3/fuzz/debug_page_query_fuzz.init";
constexpr const char* kFuzzOptions[] = {"fuzz_int", "fuzz_uint", "fuzz_text", "fuzz_bool", "fuzz_float",
                                        "fuzz_duration", "fuzz_list"};

struct Pages {
  Pages() {
    debug::trace::DeclareOptions();
    debug::requestz::DeclareOptions();
    debug::varz::DeclareOptions();
    base::flag::Int(kDeclarer, "fuzz_int", 1, "an option the fuzzer changes");
    base::flag::Uint(kDeclarer, "fuzz_uint", 2, "an option the fuzzer changes");
    base::flag::String(kDeclarer, "fuzz_text", "three", "an option the fuzzer changes");
    base::flag::Bool(kDeclarer, "fuzz_bool", false, "an option the fuzzer changes");
    base::flag::Float64(kDeclarer, "fuzz_float", 4.5, "an option the fuzzer changes");
    base::flag::Duration(kDeclarer, "fuzz_duration", std::chrono::seconds(6), "an option the fuzzer changes");
    base::flag::StringListOption(kDeclarer, "fuzz_list", {"a", "b"}, "an option the fuzzer changes");
    std::string enabled;
    for (const char* name : kFuzzOptions) enabled += std::string(enabled.empty() ? "" : ",") + name;
    for (auto [name, value] : {std::pair<const char*, std::string>{"flagz_enabled_flags", enabled},
                               {"varz_can_set_cmdline_flags", "true"},
                               {"flagz_can_set_cmdline_flags", "true"}}) {
      if (base::flag::Set(name, value)) std::abort();
    }
    registry.Publish("fuzz-a", a);
    registry.Publish("rpc-fuzz-b", b);
    a.Set(5);
    b.Set(-7);
  }
  debug::trace::Tracez tracez;
  debug::varz::Registry registry;
  debug::varz::Int a;
  debug::varz::Int b;
};

Pages& ThePages() {
  static Pages* const pages = new Pages;
  return *pages;
}

void CheckRequestzArgs(const debug::web::Request& r) {
  const debug::requestz::ParsedArgs parsed = debug::requestz::ParseArgs(r);
  const std::string url = parsed.args.url();
  auto again = debug::web::NewRequest("GET", url, {}, "", r.remote_addr);
  if (!again) std::abort();
  const debug::requestz::ParsedArgs reparsed = debug::requestz::ParseArgs(*again);
  if (parsed.selects && parsed.args.SpanID == 0) {
    const debug::requestz::Args& x = parsed.args;
    const debug::requestz::Args& y = reparsed.args;
    if (x.Family != y.Family || x.Bucket != y.Bucket || x.Expanded != y.Expanded || x.Num != y.Num) std::abort();
  }
  (void)parsed.args.Link("b", parsed.args.Bucket + 1, "exp", !parsed.args.Expanded, "fam", parsed.args.Family);
}

void CheckFuzzOptions() {
  for (const char* name : kFuzzOptions) {
    base::flag::Flag* flag = base::flag::Lookup(name);
    if (flag == nullptr) std::abort();
    const std::string text = flag->value->String();
    if (base::flag::Set(name, text)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pages& pages = ThePages();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t pick = in.Byte();
  const bool post = (pick & 1) != 0;
  const std::string query(in.ChunkText());
  const std::string_view body = in.ChunkText();
  cloud::platform::http::Header header;
  if (post) header.Set("Content-Type", "application/x-www-form-urlencoded");
  auto request = debug::web::NewRequest(post ? "POST" : "GET", "/page?" + query, std::move(header),
                                        post ? body : std::string_view(), "127.0.0.1:4000");
  if (!request) return 0;

  debug::web::BufferedResponse w;
  switch ((pick >> 1) % 5) {
    case 0:
      pages.tracez.ServeHTTP(w, *request);
      if (debug::trace::CurrentInterval().period == 0) std::abort();
      break;
    case 1:
      CheckRequestzArgs(*request);
      break;
    case 2:
      debug::requestz::Handler(w, *request);
      break;
    case 3:
      debug::varz::ServeVarz(pages.registry, w, *request);
      break;
    default:
      debug::varz::FlagzHandler(w, *request);
      break;
  }
  if (w.status() < 100 || w.status() > 599) std::abort();
  CheckFuzzOptions();
  return 0;
}
