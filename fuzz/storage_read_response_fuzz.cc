// Feeds arbitrary read answers to the object reader's parse: the first byte picks the status
// (200 or 206) and the length asked for (whole, attributes only, a range), then header lines
// "Name: value" up to an empty line, then the body. An answer the parse accepts is read to its
// end: when the CRC is checked, the read must end cleanly exactly when the body's CRC-32C is the
// announced one, and with the bad-CRC error otherwise; a reader never reopens a body that ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crc32c/crc32c.h"
#include "base/eof.h"
#include "cloud/platform/http/request.h"
#include "cloud/storage/internal/reader.h"

namespace http = cloud::platform::http;
namespace internal = cloud::storage::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::Response res;
  const int status = (mode & 1) ? 206 : 200;
  res.status_code = status;
  const std::int64_t lengths[] = {-1, 0, 5, 1 << 20};
  const std::int64_t length = lengths[(mode >> 1) & 3];
  for (;;) {
    const std::size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    res.header.Add(line.substr(0, colon), value);
    if (nl == std::string_view::npos) break;
  }
  const std::string body(in);
  res.content_length = static_cast<std::int64_t>(body.size());
  res.body = std::make_unique<http::StringBody>(body);

  bool reopened = false;
  auto r = internal::parseReadResponse(std::move(res), {.length = length, .gen = 1},
                                       [&](std::int64_t, const base::Error&) -> base::Result<http::Response> {
                                         reopened = true;
                                         return base::Fail(base::Error("no reopen"));
                                       });
  if (!r) return 0;
  if ((*r)->Attrs().StartOffset != 0 && status != 206) std::abort();
  std::string got;
  std::uint8_t buf[64];
  base::Error end;
  for (;;) {
    auto n = (*r)->Read(buf);
    if (!n) {
      end = n.error();
      break;
    }
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  if (reopened) std::abort();
  const std::string& want = length == 0 ? std::string() : body;
  if (got != want) std::abort();
  const bool clean = base::Is(end, base::kErrEOF);
  if ((*r)->checkCRC()) {
    if (clean != (base::crc32c::Value(got) == (*r)->Attrs().CRC32C)) std::abort();
    if (!clean && !end.message().starts_with("storage: bad CRC on read: got ")) std::abort();
  } else if (!clean) {
    std::abort();
  }
  if ((*r)->Close()) std::abort();
  return 0;
}
