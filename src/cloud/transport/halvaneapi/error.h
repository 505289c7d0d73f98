// Error: the error reply of an HTTP API, and the checks that turn a response that is not 2xx
// into one.
//
// A failed call is a base::Error whose detail is the Error (AsError), so callers find it with
// base::As<Error>; its text is Error::String(). An Error is not changed after it is returned
// (Wrap is called by its creator before that) and may then be read from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/error.h"

namespace cloud::transport::halvaneapi {

// One entry of an error reply's "errors" list.
struct ErrorItem {
  std::string Reason;
  std::string Message;
};

struct Error : base::ErrorDetail {
  int Code = 0;  // the HTTP status code
  std::string Message;
  std::vector<nlohmann::json> Details;  // "details", as generic JSON values
  std::string Body;                     // the raw response body (or its first MiB)
  std::vector<ErrorItem> Errors;        // "errors"

  // The text of the error:
  //   "halvaneapi: got HTTP response code <code> with body: <body>" without message and items;
  //   else "halvaneapi: Error <code>: <message>", the details as indented JSON after
  //   "\nDetails:\n", and the items (", <reason>" for one item repeating the message, else
  //   "\nMore details:\n" and one "Reason: %s, Message: %s\n" line each).
  std::string String() const;
  // Stores the error this one wraps; the creator calls it before handing the Error out.
  void Wrap(base::Error err) { err_ = std::move(err); }
  const base::Error& Unwrap() const { return err_; }

 private:
  base::Error err_;
};

// The error form of `e`: its String() as text, `e` as detail, the wrapped error as cause.
base::Error AsError(std::shared_ptr<const Error> e);

}  // namespace cloud::transport::halvaneapi
