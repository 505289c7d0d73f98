// The small common ground of the generated JSON API clients: request options, partial-response
// fields, upload progress, request bodies, raw JSON values, URL resolution and path expansion,
// and body closing. The HTTP API error and the
// response checks are in error.h, media-upload options in media.h.
//
// Everything here is a plain value or a stateless function; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/header.h"
#include "cloud/transport/halvaneapi/uritemplates/uritemplates.h"
#include "cloud/transport/halvaneapi/content_typer.h"

namespace cloud::platform::http {
struct Response;
}  // namespace cloud::platform::http
namespace cloud::platform::url {
struct URL;
}  // namespace cloud::platform::url

namespace cloud::transport::halvaneapi {

// A URL parameter of a generated call: its key and value.
class CallOption {
 public:
  virtual ~CallOption() = default;
  virtual std::pair<std::string, std::string> Get() const = 0;
};

// A URL parameter that repeats: its key and every value.
class MultiCallOption : public CallOption {
 public:
  virtual std::pair<std::string, std::vector<std::string>> GetMulti() const = 0;
};

// The name of a response field, for partial responses ("items(name,size)").
using Field = std::string;
// The names joined with ",".
std::string CombineFields(std::span<const Field> fields);

// The HTTP part of every decoded API response object.
struct ServerResponse {
  int HTTPStatusCode = 0;
  platform::http::Header Header;
};

// Called during an upload with the bytes sent so far and the total (0 when unknown).
using ProgressUpdater = std::function<void(std::int64_t current, std::int64_t total)>;

// How a request body is written: as the value's JSON, or wrapped in an object under "data".
struct MarshalStyle {
  bool wrap_in_data = false;

  // The value's JSON and a line break; wrapped, "{\"data\": " + that + "}". The characters
  // <, > and & are written as \u003c, \u003e and \u0026, and invalid UTF-8 as U+FFFD.
  base::Result<std::string> JSONBuffer(const nlohmann::json& value) const;
};
inline constexpr MarshalStyle kWithDataWrapper{true};
inline constexpr MarshalStyle kWithoutDataWrapper{false};

// A JSON value passed through without decoding.
struct RawMessage {
  std::string bytes;

  // The bytes unchanged.
  const std::string& MarshalJSON() const { return bytes; }
  // Replaces the content with a copy of `data`.
  base::Error UnmarshalJSON(std::string_view data);
};

// `relative` resolved against `base` (RFC 3986). A colon after the first character of
// `relative` starts a method suffix ("b/{bucket}:compose"), which is put back after the
// resolved URL; "%7B", "%7D" and "%2A" in the result become "{", "}" and "*", so template
// braces and wildcards survive. Fails with "failed to parse %q" naming the base or the
// reference (the part before the suffix) that does not parse.
base::Result<std::string> ResolveRelative(std::string_view base, std::string_view relative);

// Expands the URI template in `u`'s path with `values`: the decoded path becomes the unescaped
// expansion, the raw path the escaped one. A template that does not parse leaves `u` unchanged.
void Expand(platform::url::URL& u, const uritemplates::Values& values);

// Reads at most three bytes of the response body, one at a time, stopping at the first failed
// read (its end included), then closes it, so the connection can be reused. Nothing to do for
// no response or no body.
void CloseBody(platform::http::Response* res);

}  // namespace cloud::transport::halvaneapi
