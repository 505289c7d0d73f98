#include "cloud/transport/halvaneapi/error.h"

#include <string_view>

#include "base/format.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::halvaneapi {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

std::string Error::String() const {
  if (Errors.empty() && Message.empty()) {
    return base::Sprintf("halvaneapi: got HTTP response code %d with body: %v", Code, Body);
  }
  std::string text = base::Sprintf("halvaneapi: Error %d: ", Code);
  text += Message;
  if (!Details.empty()) {
    text += "\nDetails:\n";
    text += internal::EncodeJSON(nlohmann::json(Details), 2);
    text += "\n";
  }
  if (Errors.empty()) return std::string(TrimSpace(text));
  if (Errors.size() == 1 && Errors[0].Message == Message) {
    text += ", ";
    text += Errors[0].Reason;
    return text;
  }
  text += "\nMore details:\n";
  for (const ErrorItem& item : Errors) {
    text += base::Sprintf("Reason: %s, Message: %s\n", item.Reason, item.Message);
  }
  return text;
}

base::Error AsError(std::shared_ptr<const Error> e) {
  std::string text = e->String();
  base::Error cause = e->Unwrap();
  return base::Error::WithDetail(std::move(text), std::move(e), std::move(cause));
}

}  // namespace cloud::transport::halvaneapi
