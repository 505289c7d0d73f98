// Feeds arbitrary bytes, cut into lines at each "\n" as libcurl hands them over, to the reading
// of an HTTP answer's status line and header fields, and checks every head it completes: a final
// status, a field value without CR, LF or NUL, and a Content-Length that is its field's decimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/platform/http/response_head.h"

namespace http = cloud::platform::http;

namespace {

void Check(const http::ResponseHead& head) {
  if (head.status != 101 && (head.status < 200 || head.status > 999)) std::abort();
  if (!head.proto.starts_with("HTTP/")) std::abort();
  for (const auto& [name, values] : head.header) {
    if (!http::ValidHeaderFieldValue(name)) std::abort();
    for (const std::string& v : values) {
      if (!http::ValidHeaderFieldValue(v)) std::abort();
    }
  }
  if (head.content_length < -1) std::abort();
  if (head.content_length >= 0) {
    const std::string field = head.header.Get("Content-Length");
    std::string digits = field.substr(field.find_first_not_of('0') == std::string::npos ? field.size() - 1
                                                                                          : field.find_first_not_of('0'));
    if (digits != std::to_string(head.content_length)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  http::ResponseHeadReader reader;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::size_t n = nl == std::string_view::npos ? rest.size() : nl + 1;
    if (reader.AddLine(rest.substr(0, n))) Check(reader.Take());
    rest.remove_prefix(n);
  }
  return 0;
}
