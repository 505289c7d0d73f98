#include "cloud/transport/halvaneapi/error.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bounded_text.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::transport::halvaneapi {
namespace {


namespace json = platform::strictjson;

bool IsSuccess(int code) { return code >= 200 && code <= 299; }

// Up to `limit` bytes of `body`, and the error of the read that ended it early (none at the end
// of the data or at the limit).
std::pair<std::string, base::Error> ReadPrefix(platform::http::Body* body, std::size_t limit) {
  std::string out;
  if (body == nullptr) return {std::move(out), {}};
  std::array<std::uint8_t, 32 * 1024> buf;
  while (out.size() < limit) {
    const std::size_t want = std::min(buf.size(), limit - out.size());
    auto n = body->Read(std::span(buf).first(want));
    if (!n) {
      if (base::Is(n.error(), base::kErrEOF)) break;
      return {std::move(out), n.error()};
    }
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return {std::move(out), {}};
}

// An Error with the response's code and header fields and `body` only.
base::Error PlainError(const platform::http::Response& res, std::string_view body) {
  auto e = std::make_shared<Error>();
  e->Code = res.status_code;
  e->Header = res.header;
  e->Body = hurm::internallog::Redact(body);
  return AsError(std::move(e));
}

// The "error" member of an error body; nullopt for a body that is not JSON, holds no "error",
// or holds a member of the wrong type. Other members are ignored.
std::optional<Error> ErrorReplyFromBody(std::string_view body) {
  auto doc = json::Document::Parse(body);
  if (!doc) return std::nullopt;
  json::Value root = doc->root();
  if (body.front() == '[') {
    if (root.kind() != json::Kind::kArray || root.size() == 0) return std::nullopt;
    root = root.at(0);
  }
  if (root.kind() != json::Kind::kObject) return std::nullopt;
  Error e;
  bool present = false;
  bool bad_details = false;
  json::Reader reader(root);
  reader.CaseInsensitive().Object(
      "error",
      [&e, &bad_details](json::Reader& r) {
        std::optional<json::Value> details;
        r.CaseInsensitive()
            .Int("code", e.Code)
            .String("message", e.Message)
            .Any("details", details)
            .Objects("errors", [&e](json::Reader& item) {
              ErrorItem it;
              item.CaseInsensitive().String("reason", it.Reason).String("message", it.Message);
              e.Errors.push_back(std::move(it));
            });
        if (!details || details->IsNull()) return;
        if (details->kind() != json::Kind::kArray) {
          bad_details = true;
          return;
        }
        for (std::size_t i = 0; i < details->size(); ++i) {
          // Sorted members, as the error text writes them.
          e.Details.push_back(json::ToSortedJSON(details->at(i)));
        }
      },
      &present);
  if (reader.Err() || bad_details || !present) return std::nullopt;
  return e;
}

}  // namespace

std::string Error::String() const {
  base::BoundedText text(kMaxErrorTextSize);
  if (Errors.empty() && Message.empty()) {
    text.Append(base::Sprintf("halvaneapi: got HTTP response code %d with body: ", Code));
    text.Append(Body);
    return std::move(text).Finish();
  }
  text.Append(base::Sprintf("halvaneapi: Error %d: ", Code));
  text.Append(Message);
  if (!Details.empty()) {
    text.Append("\nDetails:\n");
    internal::AppendIndentedJSON(nlohmann::json(Details), 2, text);
    text.Append("\n");
  }
  if (Errors.empty()) {
    // Nothing precedes the "halvaneapi: " prefix, so only the end needs trimming.
    text.TrimTrailingSpace();
    return std::move(text).Finish();
  }
  if (Errors.size() == 1 && Errors[0].Message == Message) {
    text.Append(", ");
    text.Append(Errors[0].Reason);
    return std::move(text).Finish();
  }
  text.Append("\nMore details:\n");
  for (const ErrorItem& item : Errors) {
    text.Append(base::Sprintf("Reason: %s, Message: %s\n", item.Reason, item.Message));
  }
  return std::move(text).Finish();
}

base::Error CheckResponseWithBody(const platform::http::Response& res, std::string_view raw_body) {
  if (IsSuccess(res.status_code)) return {};
  // A server may echo the request's credentials; none of them reaches the error.
  const std::string body = hurm::internallog::Redact(raw_body);
  std::optional<Error> reply = body.empty() ? std::nullopt : ErrorReplyFromBody(body);
  if (!reply) return PlainError(res, body);
  auto e = std::make_shared<Error>(std::move(*reply));
  if (e->Code == 0) e->Code = res.status_code;
  e->Body = body;
  e->Header = res.header;
  return AsError(std::move(e));
}

base::Error CheckResponse(platform::http::Response& res) {
  if (IsSuccess(res.status_code)) return {};
  auto [body, err] = ReadPrefix(res.body.get(), kMaxErrorBodySize);
  if (err) return PlainError(res, std::move(body));
  return CheckResponseWithBody(res, body);
}

base::Error CheckMediaResponse(platform::http::Response& res) {
  if (IsSuccess(res.status_code)) return {};
  return PlainError(res, ReadPrefix(res.body.get(), kMaxErrorBodySize).first);
}

base::Error AsError(std::shared_ptr<const Error> e) {
  std::string text = e->String();
  base::Error cause = e->Unwrap();
  return base::Error::WithDetail(std::move(text), std::move(e), std::move(cause));
}

}  // namespace cloud::transport::halvaneapi
