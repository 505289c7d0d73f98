// Body: a stream of bytes read once, the body of a request or a response.
//
// A Body is read by one thread at a time; Close may come from any thread (it ends a blocked
// Read) and may be called more than once. After Close, Read fails with kErrClosed
// (cloud/platform/http/errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace cloud::platform::http {

class Body {
 public:
  virtual ~Body() = default;
  // Reads up to buf.size() bytes and returns how many: at least one unless `buf` is empty.
  // The end of the stream is base::kErrEOF itself (base/eof.h); a stream cut short of the
  // length it announced is base::kErrUnexpectedEOF itself; anything else is the error of the
  // stream's source.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  virtual base::Error Close() = 0;
};

// A body over bytes in memory.
class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  base::Error Close() override;
  // The bytes not read yet.
  std::string_view Remaining() const { return std::string_view(data_).substr(offset_); }

 private:
  std::string data_;
  std::size_t offset_ = 0;
  bool closed_ = false;
};

// `inner`, with `on_close` run once, right after `inner` is closed or, when it never is, when the
// body is dropped: for a layer that releases something of its own (a context) with the body.
std::unique_ptr<Body> WithCloseFunc(std::unique_ptr<Body> inner, std::function<void()> on_close);

// Reads `body` to its end (base::kErrEOF is the normal end, not an error), keeping at most
// `limit` bytes: the rest is left unread, without an error. Does not close the body.
base::Result<std::string> ReadAll(Body& body, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace cloud::platform::http
