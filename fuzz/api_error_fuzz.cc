// Feeds arbitrary error replies to the API-error decoding: the first two bytes pick an HTTP
// status from 100 to 699, the rest is the body, checked by halvaneapi::CheckResponseWithBody and
// decoded by apierror::FromError; the same bytes also go in as a gRPC status's detail bytes.
// Every input must decode to an APIError that keeps the whole body (with what looks like a
// credential masked, as every error reply is) and whose text starts with its message part, and
// no error text may pass the text limit (with its marker).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/http/request.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace apierror = cloud::transport::hurm::apierror;
namespace internallog = cloud::transport::hurm::internallog;

namespace {

// The longest error text: the limit and its marker.
constexpr std::size_t kMaxText = cloud::transport::halvaneapi::kMaxErrorTextSize + 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int code = 100 + (data[0] << 8 | data[1]) % 600;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  cloud::platform::http::Response res;
  res.status_code = code;
  const base::Error err = cloud::transport::halvaneapi::CheckResponseWithBody(res, body);
  if (code >= 200 && code <= 299) {
    if (err) std::abort();
  } else {
    const auto api = apierror::FromError(err);
    const auto* http = base::As<cloud::transport::halvaneapi::Error>(err);
    if (api == nullptr || http == nullptr || api->HTTPCode() != http->Code || http->Body != internallog::Redact(body)) {
      std::abort();
    }
    const std::string text = api->Error();
    if (!text.starts_with("halvaneapi: ") || text.size() > kMaxText || err.message().size() > kMaxText) std::abort();
    (void)api->Details().String();
  }

  const auto grpc = apierror::FromError(base::grpcstatus::StatusError(13, "fuzz", body));
  if (grpc == nullptr) std::abort();
  const std::string grpc_text = grpc->Error();
  if (!grpc_text.starts_with("rpc error: code = Internal desc = fuzz") || grpc_text.size() > kMaxText) std::abort();
  (void)grpc->Details().String();
  return 0;
}
