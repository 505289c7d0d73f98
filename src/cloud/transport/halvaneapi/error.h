// Error: the error reply of an HTTP API, and the checks that turn a response that is not 2xx
// into one. The checks read at most the first MiB of an error body and keep what they read.
//
// A failed call is a base::Error whose detail is the Error (AsError), so callers find it with
// base::As<Error>; its text is Error::String(). An Error is not changed after it is returned
// (Wrap is called by its creator before that) and may then be read from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cloud/platform/http/header.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"

namespace cloud::platform::http {
struct Response;
}  // namespace cloud::platform::http

namespace cloud::transport::halvaneapi {

// One entry of an error reply's "errors" list.
struct ErrorItem {
  std::string Reason;
  std::string Message;
};

struct Error : base::ErrorDetail {
  int Code = 0;  // the HTTP status code
  std::string Message;
  // "details": each value's JSON text as the reply gave it, decoded only when the text is made
  // (a reply of a MiB can hold a million values, each several times its size when decoded).
  std::vector<RawMessage> Details;
  std::string Body;                     // the raw response body (or its first MiB)
  platform::http::Header Header;        // the response's header fields
  std::vector<ErrorItem> Errors;        // "errors"

  // The text of the error:
  //   "halvaneapi: got HTTP response code <code> with body: <body>" without message and items;
  //   else "halvaneapi: Error <code>: <message>", the details as one indented JSON array after
  //   "\nDetails:\n" (nothing when one of them is no JSON), and the items (", <reason>" for one item repeating the message, else
  //   "\nMore details:\n" and one "Reason: %s, Message: %s\n" line each).
  // At most kMaxErrorTextSize bytes of it are kept (see base::BoundedText for the marker that
  // says how much was left out); its cost is linear in the reply, however deep the details nest.
  std::string String() const;
  // Stores the error this one wraps; the creator calls it before handing the Error out.
  void Wrap(base::Error err) { err_ = std::move(err); }
  const base::Error& Unwrap() const { return err_; }

 private:
  base::Error err_;
};

// At most this much of an error body is read and kept.
inline constexpr std::size_t kMaxErrorBodySize = 1 << 20;
// At most this much of an error's text is kept: indented details alone can be hundreds of times
// the size of a hostile body.
inline constexpr std::size_t kMaxErrorTextSize = 64 << 10;

// None for a status from 200 to 299; otherwise reads the body (at most kMaxErrorBodySize bytes,
// without closing it) and gives CheckResponseWithBody's error, or, when reading fails, an Error
// with the code, the header fields and the bytes read before the failure.
base::Error CheckResponse(platform::http::Response& res);
// None for 200 to 299; otherwise the error reply that `body` holds (a JSON object, or an array
// whose first element is taken, with an "error" member; member names in any letter case),
// its code set to the response's when the body gave 0, its Body to `body` and its Header to the
// response's; a body that holds no such reply gives an Error with code, body and header only.
base::Error CheckResponseWithBody(const platform::http::Response& res, std::string_view body);
// None for 200 to 299; otherwise an Error with the code, the header fields and at most the first
// kMaxErrorBodySize bytes of the body, unparsed (a read error ends the body early).
base::Error CheckMediaResponse(platform::http::Response& res);

// The error form of `e`: its String() as text, `e` as detail, the wrapped error as cause.
base::Error AsError(std::shared_ptr<const Error> e);

}  // namespace cloud::transport::halvaneapi
