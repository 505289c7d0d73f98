#include "cloud/transport/hurm/error_type.h"

#include "base/context.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/status/errors.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace cloud::transport::hurm {
namespace {

template <class T>
bool Holds(const base::ErrorDetail* detail) {
  return dynamic_cast<const T*>(detail) != nullptr;
}

}  // namespace

std::string_view ErrorTypeName(const base::Error& err) {
  if (!err) return "";
  // Only this link counts, as a caller that looks at the error itself sees it; what it wraps
  // does not change its kind.
  if (const base::ErrorDetail* d = err.detail()) {
    if (Holds<halvaneapi::Error>(d)) return kHTTPAPIErrorTypeName;
    if (Holds<apierror::APIError>(d)) return "*apierror.APIError";
    if (Holds<base::status::Statuser>(d)) return "*status.Error";
    if (Holds<platform::http::TransportError>(d) || Holds<platform::url::Error>(d)) return "*url.Error";
    if (Holds<base::PathError>(d)) return "*fs.PathError";
    if (Holds<base::SystemError>(d)) return "syscall.Errno";
    if (Holds<base::NumError>(d)) return "*strconv.NumError";
  }
  if (err.cause()) return "*fmt.wrapError";
  // Without detail or cause, Is looks at this link's own sentinel only.
  if (!err.detail() && base::Is(err, base::kErrDeadlineExceeded)) return "context.deadlineExceededError";
  return "*errors.errorString";
}

}  // namespace cloud::transport::hurm
