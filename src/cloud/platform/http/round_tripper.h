// RoundTripper: the seam of every HTTP exchange. Layers (authentication, fixed parameters,
// telemetry) wrap another RoundTripper; the Transport (transport.h) is the one at the bottom that
// talks to servers; tests put a fake or a real loopback server beneath.
//
// RoundTrip is called from any number of threads at once.
#pragma once

#include <functional>

#include "base/result.h"
#include "cloud/platform/http/request.h"

namespace cloud::platform::http {

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // Sends `req` once and returns the response, whatever its status (no redirect is followed),
  // or the failure to get one. The caller closes the response body. A layer must not change
  // `req`; it changes a copy.
  virtual base::Result<Response> RoundTrip(const Request& req) = 0;
  // Closes the idle connections that the bottom transport keeps; layers pass it on.
  virtual void CloseIdleConnections() {}
};

// A RoundTripper made of a function (for small layers and fakes).
class RoundTripperFunc final : public RoundTripper {
 public:
  using Func = std::function<base::Result<Response>(const Request&)>;
  explicit RoundTripperFunc(Func f) : f_(std::move(f)) {}
  base::Result<Response> RoundTrip(const Request& req) override { return f_(req); }

 private:
  Func f_;
};

}  // namespace cloud::platform::http
