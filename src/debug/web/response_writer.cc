/*
 * Keeps a page's answer in memory. The first WriteHeader, called directly or through Write, copies
 * the header fields, so later changes do not reach the answer.
 */
#include "debug/web/response_writer.h"

namespace debug::web {

cloud::platform::http::Header& BufferedResponse::Header() { return header_; }

void BufferedResponse::WriteHeader(int status) {
  if (written_) return;
  written_ = true;
  status_ = status;
  fixed_ = header_;
}

base::Error BufferedResponse::Write(std::string_view bytes) {
  WriteHeader(200);
  body_.append(bytes);
  return base::Error();
}

void WriteError(ResponseWriter& w, std::string_view text, int status) {
  cloud::platform::http::Header& h = w.Header();
  // A length set earlier for another body would not fit this text.
  h.Del("Content-Length");
  h.Set("Content-Type", kTextContentType);
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

}  // namespace debug::web
