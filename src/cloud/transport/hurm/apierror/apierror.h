// APIError: the error of a cloud API call, decoded with the typed details the service attached.
//
// One type for both transports: a gRPC call's status error (base/grpcstatus) and an HTTP API
// error (halvaneapi::Error) both become an APIError that keeps the error it came from, the gRPC
// status (made up from the HTTP code for HTTP errors), the HTTP error when there was one, and
// the standard error details ("halvane.rpc" ErrorInfo, BadRequest, ...). Malformed detail bytes
// or bodies only leave details out; nothing here fails.
//
// An APIError is immutable once built and may be read from any thread. Its error form
// (AsError) prints Error(), carries the APIError as its detail (a StatusCarrier, so status
// tests see its gRPC status) and wraps the error it was made from.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/status/status.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace halvane::rpc {
class ErrorInfo;
class BadRequest;
class PreconditionFailure;
class QuotaFailure;
class RetryInfo;
class ResourceInfo;
class RequestInfo;
class DebugInfo;
class Help;
class LocalizedMessage;
}  // namespace halvane::rpc

namespace cloud::transport::halvaneapi {
struct Error;
}  // namespace cloud::transport::halvaneapi

namespace cloud::transport::hurm::apierror {

// The longest HTTP body whose details are decoded; a longer one is kept raw (see Error).
inline constexpr std::size_t kMaxDecodedBodySize = 64 << 10;

// ExtractProtoMessage's error when no detail of the target's type is there.
inline constexpr base::Sentinel kErrMessageNotFound{"message not found"};

// The decoded details of an API error: the last detail of each standard type, and every other
// detail in arrival order (a detail whose type this process does not know stays the
// google.protobuf.Any it came in).
struct ErrDetails {
  std::shared_ptr<const halvane::rpc::ErrorInfo> ErrorInfo;
  std::shared_ptr<const halvane::rpc::BadRequest> BadRequest;
  std::shared_ptr<const halvane::rpc::PreconditionFailure> PreconditionFailure;
  std::shared_ptr<const halvane::rpc::QuotaFailure> QuotaFailure;
  std::shared_ptr<const halvane::rpc::RetryInfo> RetryInfo;
  std::shared_ptr<const halvane::rpc::ResourceInfo> ResourceInfo;
  std::shared_ptr<const halvane::rpc::RequestInfo> RequestInfo;
  std::shared_ptr<const halvane::rpc::DebugInfo> DebugInfo;
  std::shared_ptr<const halvane::rpc::Help> Help;
  std::shared_ptr<const halvane::rpc::LocalizedMessage> LocalizedMessage;
  std::vector<std::shared_ptr<const google::protobuf::Message>> Unknown;

  // One "error details: ..." line per present detail, each ending in "\n"; "" for none.
  std::string String() const;
  // Merges the first detail in Unknown of `target`'s message type into `target`. A null
  // target, or no such detail, gives kErrMessageNotFound.
  base::Error ExtractProtoMessage(google::protobuf::Message* target) const;
};

class APIError final : public base::grpcstatus::StatusCarrier {
 public:
  // The message ("halvaneapi: Error <code>: <message>" for an HTTP error, else the wrapped
  // error's text, else the status message), then a line break and the details, trimmed. An HTTP
  // body kept from decoding (too long or nested too deep) follows raw after
  // "error details: not decoded (<reason>): ". At most halvaneapi::kMaxErrorTextSize bytes are
  // kept (base::BoundedText).
  std::string Error() const;
  // The error this was made from; empty when parsed without wrapping.
  base::Error Unwrap() const { return err_; }
  ErrDetails Details() const { return details_; }
  // The ErrorInfo detail's reason, domain and metadata; "", "" and nullopt without one.
  std::string Reason() const;
  std::string Domain() const;
  std::optional<std::map<std::string, std::string>> Metadata() const;
  const base::grpcstatus::GrpcStatus& GRPCStatus() const override { return status_; }
  // The HTTP API error, nullptr for a gRPC error.
  const halvaneapi::Error* HTTPError() const { return http_err_.get(); }
  // The HTTP status code, -1 for a gRPC error.
  int HTTPCode() const;
  // The HTTP error's message for HTTP errors, else the status message.
  std::string Message() const;
  // The status model's canonical status of the wrapped error (null when nothing is wrapped).
  base::status::Status Status() const;

 private:
  friend std::shared_ptr<const APIError> ParseError(const base::Error& err, bool wrap);

  base::Error err_;
  base::grpcstatus::GrpcStatus status_;
  std::shared_ptr<const halvaneapi::Error> http_err_;  // for errors made from an HTTP reply
  ErrDetails details_;
  std::string undecoded_;  // why the HTTP body was not decoded, "" when it was
};

// The APIError of `err` when it carries a gRPC status or is (or wraps) an HTTP API error;
// nullptr otherwise, also for the empty error. With `wrap`, the APIError keeps `err`.
std::shared_ptr<const APIError> ParseError(const base::Error& err, bool wrap);
// ParseError with wrap.
std::shared_ptr<const APIError> FromError(const base::Error& err);

// The error form of `api` (not null): Error() as text, `api` as detail, its wrapped error as
// cause, so base::Is still finds what the original error wrapped.
base::Error AsError(std::shared_ptr<const APIError> api);

}  // namespace cloud::transport::hurm::apierror
