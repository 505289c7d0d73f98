// Statuses as base::Error values, and the classification of any error as a canonical status.
//
// A status's error form (Status::Err) is a base::Error whose detail is a StatusError that
// refers to the status itself, so converting to an error and back (FromError) keeps its space,
// code, message and extensions. A detail that implements Statuser is what "offers a status".
// Thread-safe: pure functions over immutable errors.
#pragma once

#include <utility>

#include "base/error.h"
#include "base/status/status.h"

namespace base::status {

// An error detail that yields a status (possibly null).
class Statuser : public base::ErrorDetail {
 public:
  virtual Status GetStatus() const = 0;
};

// The detail of a status's error form.
class StatusError final : public Statuser, public base::TemporaryDetail {
 public:
  explicit StatusError(Status status) : status_(std::move(status)) {}
  Status GetStatus() const override { return status_; }
  bool Timeout() const override { return status_.Timeout(); }
  bool Temporary() const override { return status_.Temporary(); }
  bool Equal(const StatusError& other) const { return status_.Equal(other.status_); }
  // True when `target` is a canonical-code error whose code is this status's canonical code;
  // base::Is asks it, so base::Is(err, ErrInvalidArgument()) recognises an INVALID_ARGUMENT status.
  bool Is(const base::Error& target) const override;

 private:
  Status status_;
};

// A canonical code used as an error value (the detail of CanonicalCodeError's errors).
class CanonicalError final : public Statuser, public base::TemporaryDetail {
 public:
  explicit CanonicalError(Code code) : code_(code) {}
  Code code() const { return code_; }
  // The canonical table's error text, or "code <n>" for a code the table lacks.
  std::string Text() const;
  // A new generic status with this code and Text() as message.
  Status GetStatus() const override;
  bool Timeout() const override { return code_ == kDeadlineExceeded; }
  bool Temporary() const override { return code_ == kUnavailable; }

 private:
  Code code_;
};

// The process-wide error value of a canonical code; the same object on every call for the codes
// of the canonical enum, so base::Is(err, CanonicalCodeError(c)) recognises it when wrapped.
base::Error CanonicalCodeError(Code code);
// The sentinels that this system's libraries wrap into their own errors.
inline base::Error ErrInvalidArgument() { return CanonicalCodeError(kInvalidArgument); }
inline base::Error ErrFailedPrecondition() { return CanonicalCodeError(kFailedPrecondition); }
inline base::Error ErrInternal() { return CanonicalCodeError(kInternal); }

// The status an error carries: (null, true) for the empty error; the status of the error's own
// Statuser detail when it has a non-zero code, else (null, false); otherwise the first Statuser
// along the causes: a new status with its code, space, override and a copy of its extensions,
// whose message is the outer error's full text.
std::pair<Status, bool> FromError(const base::Error& err);

// A generic status for any error (null for the empty error): number-parsing errors by their
// cause with an empty message, statuses by their canonical form, common system errors by
// their class, anything else as UNKNOWN with the error's text.
Status Canonical(const base::Error& err);

// True when the first status along `err`'s chain has the canonical code of `target`, a
// canonical-code error value.
bool ErrorIs(const base::Error& err, const base::Error& target);

}  // namespace base::status
