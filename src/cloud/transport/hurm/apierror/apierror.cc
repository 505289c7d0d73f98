#include "cloud/transport/hurm/apierror/apierror.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <chrono>
#include <limits>
#include <string_view>

#include "base/bounded_text.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/rpc/error_details.pb.h"
#include "cloud/rpc/status.pb.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/internal/error_body.pb.h"

namespace cloud::transport::hurm::apierror {
namespace {

namespace pb = google::protobuf;

// The message that `any` holds, as a generated message of its type; nullptr when the type is
// not linked into this process or the bytes do not parse. Only the name after the type URL's
// last "/" counts, whatever the host before it.
std::shared_ptr<pb::Message> Unpack(const pb::Any& any) {
  std::string_view name = any.type_url();
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const pb::Descriptor* type = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(name));
  if (type == nullptr) return nullptr;
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  if (prototype == nullptr) return nullptr;
  std::shared_ptr<pb::Message> msg(prototype->New());
  if (!msg->ParseFromString(any.value())) return nullptr;
  return msg;
}

template <class T>
bool StoreAs(const std::shared_ptr<const pb::Message>& msg, std::shared_ptr<const T>& field) {
  auto typed = std::dynamic_pointer_cast<const T>(msg);
  if (typed == nullptr) return false;
  field = std::move(typed);
  return true;
}

void AddDetail(std::shared_ptr<const pb::Message> msg, ErrDetails& d) {
  if (StoreAs(msg, d.ErrorInfo) || StoreAs(msg, d.BadRequest) || StoreAs(msg, d.PreconditionFailure) ||
      StoreAs(msg, d.QuotaFailure) || StoreAs(msg, d.RetryInfo) || StoreAs(msg, d.ResourceInfo) ||
      StoreAs(msg, d.RequestInfo) || StoreAs(msg, d.DebugInfo) || StoreAs(msg, d.Help) ||
      StoreAs(msg, d.LocalizedMessage)) {
    return;
  }
  d.Unknown.push_back(std::move(msg));
}

// The details of a gRPC status from its status-detail bytes; none when they do not parse.
ErrDetails ParseGrpcDetails(const std::string& bytes) {
  ErrDetails d;
  halvane::rpc::Status status;
  if (bytes.empty() || !status.ParseFromString(bytes)) return d;
  for (const pb::Any& any : status.details()) {
    std::shared_ptr<const pb::Message> msg = Unpack(any);
    if (msg == nullptr) msg = std::make_shared<pb::Any>(any);
    AddDetail(std::move(msg), d);
  }
  return d;
}

// Resolves the type URLs of the JSON mapping ("@type") by the name after their last "/", as
// Unpack does, against the messages linked into this process.
class AnyHostResolver final : public pb::util::TypeResolver {
 public:
  AnyHostResolver()
      : inner_(pb::util::NewTypeResolverForDescriptorPool(kPrefix, pb::DescriptorPool::generated_pool())) {}

  pb::util::Status ResolveMessageType(const std::string& type_url, pb::Type* type) override {
    return inner_->ResolveMessageType(Rewrite(type_url), type);
  }
  pb::util::Status ResolveEnumType(const std::string& type_url, pb::Enum* enum_type) override {
    return inner_->ResolveEnumType(Rewrite(type_url), enum_type);
  }

  static constexpr const char* kPrefix = "type.googleapis.com";

 private:
  static std::string Rewrite(std::string_view url) {
    if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
    return std::string(kPrefix) + "/" + std::string(url);
  }
  std::unique_ptr<pb::util::TypeResolver> inner_;
};

// The details of an HTTP API error from its JSON body; none when the body is not the JSON error
// body, or holds any member its schema does not know (in a detail too). The protocol-buffer
// JSON parser costs microseconds per byte, and time that grows faster than the nesting depth,
// so it only sees a body of at most kMaxDecodedBodySize bytes that is strict JSON within the
// strict reader's nesting limit; `undecoded` gets the reason when a body was kept from it.
ErrDetails ParseHTTPDetails(const std::string& body, std::string& undecoded) {
  ErrDetails d;
  if (body.size() > kMaxDecodedBodySize) {
    undecoded = base::Sprintf("longer than %d bytes", kMaxDecodedBodySize);
    return d;
  }
  if (base::Result<platform::strictjson::Document> doc = platform::strictjson::Document::Parse(body); !doc) {
    if (base::Is(doc.error(), platform::strictjson::kErrTooDeep)) {
      undecoded = base::Sprintf("nested deeper than %d levels", platform::strictjson::kMaxDepth);
    }
    return d;
  }
  static AnyHostResolver* const resolver = new AnyHostResolver();
  const std::string type_url =
      std::string(AnyHostResolver::kPrefix) + "/" + halvane::rpc::apierror::ErrorBody::descriptor()->full_name();
  std::string binary;
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  if (!pb::util::JsonToBinaryString(resolver, type_url, body, &binary, options).ok()) return d;
  halvane::rpc::apierror::ErrorBody reply;
  if (!reply.ParseFromString(binary)) return d;
  for (const pb::Any& any : reply.error().details()) {
    if (std::shared_ptr<const pb::Message> msg = Unpack(any)) AddDetail(std::move(msg), d);
  }
  return d;
}

// The gRPC code that stands for an HTTP status.
int ToCode(int http) {
  switch (http) {
    case 200: return 0;
    case 400: return 3;
    case 401: return 16;
    case 403: return 7;
    case 404: return 5;
    case 409: return 10;
    case 416: return 11;
    case 429: return 8;
    case 501: return 12;
    case 503: return 14;
    case 504: return 4;
  }
  if (http >= 200 && http < 300) return 0;
  if (http >= 400 && http < 500) return 9;
  if (http >= 500 && http < 600) return 13;
  return 2;
}

template <class List, class Get>
std::string Join(const List& list, Get get) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ' ';
    out += get(item);
  }
  return out;
}

std::chrono::nanoseconds ToNanoseconds(const pb::Duration& d) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (d.seconds() > kMaxSeconds) return nanoseconds::max();
  if (d.seconds() < -kMaxSeconds) return nanoseconds::min();
  return nanoseconds(d.seconds() * 1'000'000'000 + d.nanos());
}

}  // namespace

std::string ErrDetails::String() const {
  std::string out;
  if (ErrorInfo) {
    const std::map<std::string, std::string> sorted(ErrorInfo->metadata().begin(), ErrorInfo->metadata().end());
    const std::string metadata =
        "map[" + Join(sorted, [](const auto& kv) { return kv.first + ":" + kv.second; }) + "]";
    out += base::Sprintf("error details: name = ErrorInfo reason = %s domain = %s metadata = %s\n",
                         ErrorInfo->reason(), ErrorInfo->domain(), metadata);
  }
  if (BadRequest) {
    const auto& v = BadRequest->field_violations();
    out += base::Sprintf("error details: name = BadRequest field = %s desc = %s\n",
                         Join(v, [](const auto& f) { return f.field(); }),
                         Join(v, [](const auto& f) { return f.description(); }));
  }
  if (PreconditionFailure) {
    const auto& v = PreconditionFailure->violations();
    out += base::Sprintf("error details: name = PreconditionFailure type = %s subj = %s desc = %s\n",
                         Join(v, [](const auto& f) { return f.type(); }),
                         Join(v, [](const auto& f) { return f.subject(); }),
                         Join(v, [](const auto& f) { return f.description(); }));
  }
  if (QuotaFailure) {
    const auto& v = QuotaFailure->violations();
    out += base::Sprintf("error details: name = QuotaFailure subj = %s desc = %s\n",
                         Join(v, [](const auto& f) { return f.subject(); }),
                         Join(v, [](const auto& f) { return f.description(); }));
  }
  if (RequestInfo) {
    out += base::Sprintf("error details: name = RequestInfo id = %s data = %s\n", RequestInfo->request_id(),
                         RequestInfo->serving_data());
  }
  if (ResourceInfo) {
    out += base::Sprintf("error details: name = ResourceInfo type = %s resourcename = %s owner = %s desc = %s\n",
                         ResourceInfo->resource_type(), ResourceInfo->resource_name(), ResourceInfo->owner(),
                         ResourceInfo->description());
  }
  if (RetryInfo) {
    out += base::Sprintf("error details: retry in %s\n",
                         base::flag::FormatDuration(ToNanoseconds(RetryInfo->retry_delay())));
  }
  if (!Unknown.empty()) {
    out += base::Sprintf("error details: name = Unknown  desc = %s\n",
                         Join(Unknown, [](const auto& m) { return m->ShortDebugString(); }));
  }
  if (DebugInfo) {
    out += base::Sprintf("error details: name = DebugInfo detail = %s stack = %s\n", DebugInfo->detail(),
                         Join(DebugInfo->stack_entries(), [](const std::string& s) { return s; }));
  }
  if (Help) {
    const auto& v = Help->links();
    out += base::Sprintf("error details: name = Help desc = %s url = %s\n",
                         Join(v, [](const auto& l) { return l.description(); }),
                         Join(v, [](const auto& l) { return l.url(); }));
  }
  if (LocalizedMessage) {
    out += base::Sprintf("error details: name = LocalizedMessage locale = %s msg = %s\n",
                         LocalizedMessage->locale(), LocalizedMessage->message());
  }
  return out;
}

base::Error ErrDetails::ExtractProtoMessage(pb::Message* target) const {
  if (target == nullptr) return kErrMessageNotFound;
  for (const auto& msg : Unknown) {
    if (msg->GetDescriptor()->full_name() != target->GetDescriptor()->full_name()) continue;
    // Through the wire form, so a target of another pool's descriptor (a dynamic message) also
    // takes the detail.
    if (!target->MergeFromString(msg->SerializeAsString())) return kErrMessageNotFound;
    return {};
  }
  return kErrMessageNotFound;
}

std::string APIError::Error() const {
  std::string msg;
  if (http_err_) {
    msg = base::Sprintf("halvaneapi: Error %d: %s", http_err_->Code, http_err_->Message);
  } else if (err_) {
    msg = err_.message();
  } else {
    msg = status_.message;
  }
  std::string text = msg + "\n" + details_.String();
  base::BoundedText bounded(halvaneapi::kMaxErrorTextSize);
  if (undecoded_.empty()) {
    bounded.Append(base::TrimSpace(text));
    return std::move(bounded).Finish();
  }
  // The body (up to a MiB) goes straight into the bounded text, not through a copy.
  text += "error details: not decoded (" + undecoded_ + "): ";
  const std::size_t lead = text.find_first_not_of(" \t\n\v\f\r");
  bounded.Append(std::string_view(text).substr(lead));
  bounded.Append(http_err_->Body);
  bounded.TrimTrailingSpace();
  return std::move(bounded).Finish();
}

std::string APIError::Reason() const { return details_.ErrorInfo ? details_.ErrorInfo->reason() : ""; }

std::string APIError::Domain() const { return details_.ErrorInfo ? details_.ErrorInfo->domain() : ""; }

std::optional<std::map<std::string, std::string>> APIError::Metadata() const {
  if (!details_.ErrorInfo) return std::nullopt;
  return std::map<std::string, std::string>(details_.ErrorInfo->metadata().begin(),
                                            details_.ErrorInfo->metadata().end());
}

int APIError::HTTPCode() const { return http_err_ ? http_err_->Code : -1; }

std::string APIError::Message() const { return http_err_ ? http_err_->Message : status_.message; }

base::status::Status APIError::Status() const { return base::status::Canonical(err_); }

std::shared_ptr<const APIError> ParseError(const base::Error& err, bool wrap) {
  if (!err) return nullptr;
  auto api = std::make_shared<APIError>();
  if (wrap) api->err_ = err;
  // An error that already holds an APIError keeps what was decoded then: its status alone would
  // lose the details of an HTTP error.
  if (const APIError* inner = base::As<APIError>(err)) {
    api->status_ = inner->status_;
    api->http_err_ = inner->http_err_;
    api->details_ = inner->details_;
    api->undecoded_ = inner->undecoded_;
    return api;
  }
  if (const base::grpcstatus::GrpcStatus* status = base::grpcstatus::FindStatus(err)) {
    api->status_ = *status;
    api->details_ = ParseGrpcDetails(status->details);
    return api;
  }
  if (const auto* http = base::As<halvaneapi::Error>(err)) {
    // Shares the error's own reply (its body and details can be a MiB each), kept alive with
    // the error that holds it.
    api->http_err_ = std::shared_ptr<const halvaneapi::Error>(http, [keep = err](const halvaneapi::Error*) {});
    api->details_ = ParseHTTPDetails(http->Body, api->undecoded_);
    api->status_.code = ToCode(http->Code);
    api->status_.message = http->Message;
    return api;
  }
  return nullptr;
}

std::shared_ptr<const APIError> FromError(const base::Error& err) { return ParseError(err, true); }

base::Error AsError(std::shared_ptr<const APIError> api) {
  std::string text = api->Error();
  base::Error cause = api->Unwrap();
  return base::Error::WithDetail(std::move(text), std::move(api), std::move(cause));
}

}  // namespace cloud::transport::hurm::apierror
