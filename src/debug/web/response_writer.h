// ResponseWriter: how a page handler answers, and BufferedResponse, a writer that keeps the
// answer in memory for the page server (or a test) to send.
//
// A writer belongs to one request and is used by the handler's thread only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/platform/http/header.h"

namespace debug::web {

inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The header fields to send. Changes after the first WriteHeader or Write have no effect.
  virtual cloud::platform::http::Header& Header() = 0;
  // Fixes the status and the header fields; only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes, after WriteHeader(200) when no status was fixed yet. An error means the
  // bytes did not reach the client.
  virtual base::Error Write(std::string_view bytes) = 0;
};

class BufferedResponse final : public ResponseWriter {
 public:
  cloud::platform::http::Header& Header() override;
  void WriteHeader(int status) override;
  base::Error Write(std::string_view bytes) override;

  // 200 when the handler fixed no status.
  int status() const { return status_; }
  // The header fields as fixed by the status (as they are now, before it).
  const cloud::platform::http::Header& header() const { return written_ ? fixed_ : header_; }
  const std::string& body() const { return body_; }

 private:
  cloud::platform::http::Header header_;  // what the handler changes
  cloud::platform::http::Header fixed_;   // the fields when the status was fixed
  bool written_ = false;
  int status_ = 200;
  std::string body_;
};

// Answers `status` with `text` and a line break as plain text, not to be sniffed: the answer
// of refusals and plain failures.
void WriteError(ResponseWriter& w, std::string_view text, int status);

}  // namespace debug::web
