#include "cloud/transport/halvaneapi/error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bounded_text.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/outline.h"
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

// An Error with the response's code and header fields and `body` only, its credentials masked
// (here, once: masking an already masked text can change it again).
base::Error PlainError(const platform::http::Response& res, std::string_view body) {
  auto e = std::make_shared<Error>();
  e->Code = res.status_code;
  e->Header = res.header;
  e->Body = hurm::internallog::Redact(body);
  return AsError(std::move(e));
}

// A member of `obj` as a case-insensitive Reader looks it up: nothing when absent or null.
std::optional<json::Outline::Node> Member(const json::Outline::Node& obj, std::string_view name) {
  auto v = obj.FindFold(name);
  if (!v || v->IsNull()) return std::nullopt;
  return v;
}

// Reads a string member into `out` (left as it is when absent or null); false for another type.
bool ReadString(const json::Outline::Node& obj, std::string_view name, std::string& out) {
  auto v = Member(obj, name);
  if (!v) return true;
  if (v->kind() != json::Kind::kString) return false;
  out = v->Text();
  return true;
}

// Reads an integer member into `out` (left as it is when absent or null); false for another
// type, a fraction or a number beyond an int.
bool ReadInt(const json::Outline::Node& obj, std::string_view name, int& out) {
  auto v = Member(obj, name);
  if (!v) return true;
  const std::string_view raw = v->raw();
  if (v->kind() != json::Kind::kNumber || raw.find_first_of(".eE") != std::string_view::npos) return false;
  int n;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (ec != std::errc() || end != raw.data() + raw.size()) return false;
  out = n;
  return true;
}

// Fills `e` from the "error" object; false when a member it reads has the wrong type.
bool ReadErrorObject(const json::Outline::Node& obj, Error& e) {
  if (!ReadInt(obj, "code", e.Code) || !ReadString(obj, "message", e.Message)) return false;
  if (auto details = Member(obj, "details")) {
    if (details->kind() != json::Kind::kArray) return false;
    details->ForEachElement([&e](const json::Outline::Node& d) { e.Details.push_back({std::string(d.raw())}); });
  }
  auto items = Member(obj, "errors");
  if (!items) return true;
  if (items->kind() != json::Kind::kArray) return false;
  bool ok = true;
  items->ForEachElement([&](const json::Outline::Node& item) {
    if (!ok || item.IsNull()) {
      if (ok) e.Errors.emplace_back();
      return;
    }
    ErrorItem it;
    ok = item.kind() == json::Kind::kObject && ReadString(item, "reason", it.Reason) &&
         ReadString(item, "message", it.Message);
    if (ok) e.Errors.push_back(std::move(it));
  });
  return ok;
}

// The "error" member of an error body; nullopt for a body that is not JSON, holds no "error",
// or holds a member of the wrong type. Other members are ignored. The body is read through an
// outline, so a hostile body costs a few times its size, not tens of times.
std::optional<Error> ErrorReplyFromBody(std::string_view body) {
  auto outline = json::Outline::Parse(body);
  if (!outline) return std::nullopt;
  json::Outline::Node root = outline->root();
  if (body.front() == '[') {
    if (root.kind() != json::Kind::kArray) return std::nullopt;
    std::optional<json::Outline::Node> first;
    root.ForEachElement([&first](const json::Outline::Node& n) {
      if (!first) first = n;
    });
    if (!first) return std::nullopt;
    root = *first;
  }
  if (root.kind() != json::Kind::kObject) return std::nullopt;
  auto obj = Member(root, "error");
  if (!obj || obj->kind() != json::Kind::kObject) return std::nullopt;
  Error e;
  if (!ReadErrorObject(*obj, e)) return std::nullopt;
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
    std::vector<std::string_view> details;
    details.reserve(Details.size());
    for (const RawMessage& d : Details) details.push_back(d.bytes);
    if (auto outlines = internal::OutlineEach(details)) {
      text.Append("\nDetails:\n");
      internal::AppendIndentedJSONArray(*outlines, 2, text);
      text.Append("\n");
    }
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
  std::string body = hurm::internallog::Redact(raw_body);
  std::optional<Error> reply = body.empty() ? std::nullopt : ErrorReplyFromBody(body);
  if (!reply) return PlainError(res, raw_body);
  auto e = std::make_shared<Error>(std::move(*reply));
  if (e->Code == 0) e->Code = res.status_code;
  e->Body = std::move(body);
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
