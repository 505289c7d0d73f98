// The small common ground of the generated JSON API clients: request options, partial-response
// fields, upload progress, request bodies and raw JSON values. The HTTP API error and the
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
#include "cloud/transport/halvaneapi/content_typer.h"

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

}  // namespace cloud::transport::halvaneapi
