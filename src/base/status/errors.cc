/*
 * Turns errors into statuses: FromError looks for a status offered by the error or its causes, and
 * Canonical classifies number, I/O, context and system errors that offer none. Both recognise an
 * error by the dynamic type of its detail or by its sentinel. CanonicalCodeError goes the other
 * way, from a code to an error value, whose detail offers a status in turn.
 */
#include "base/status/errors.h"

#include <array>
#include <cerrno>

#include "base/context.h"
#include "base/io.h"

namespace base::status {
namespace {

const Statuser* StatuserOf(const base::Error& link) {
  return dynamic_cast<const Statuser*>(link.detail());
}

// The first error along the chain (the error itself included) that offers a status.
const Statuser* FirstStatuser(const base::Error& err) {
  // The returned pointer outlives the loop's copy of the error, so it is good only while `err`
  // keeps its chain alive.
  for (base::Error e = err; e; e = e.cause()) {
    if (const Statuser* s = StatuserOf(e)) return s;
  }
  return nullptr;
}

// True when `err` itself, not one of its causes, was made from `sentinel`.
bool IsItself(const base::Error& err, const Sentinel& sentinel) {
  // base::Is searches the whole chain, so a match that is also found from the cause onwards counts
  // as the cause's.
  return base::Is(err, sentinel) && !base::Is(err.cause(), sentinel);
}

Code NumErrorCode(const base::Error& cause) {
  if (base::Is(cause, kErrRange)) return kOutOfRange;
  if (base::Is(cause, kErrSyntax)) return kInvalidArgument;
  const std::string& text = cause.message();
  // These two errors are told apart by the start of their text: "invalid base 99" gives
  // INVALID_ARGUMENT, while "odd" falls through to UNKNOWN.
  if (text.starts_with("invalid base ") || text.starts_with("invalid bit size ")) return kInvalidArgument;
  return kUnknown;
}

// The operating system's classification: one layer of path error is looked through, then the
// error is either the layer's own sentinel or a system error with an errno of the class.
bool OsErrorIs(const base::Error& err, const Sentinel& sentinel, std::initializer_list<int> errnos) {
  base::Error underlying = err;
  if (dynamic_cast<const PathError*>(err.detail()) != nullptr) underlying = err.cause();
  if (!underlying) return false;
  if (IsItself(underlying, sentinel)) return true;
  const auto* sys = dynamic_cast<const SystemError*>(underlying.detail());
  if (sys == nullptr) return false;
  for (int e : errnos) {
    if (sys->errno_value == e) return true;
  }
  return false;
}

Code ClassifyPlainError(const base::Error& err) {
  // Only the bare sentinel counts here; an EOF wrapped as "reading: EOF" passes every test below
  // and ends as UNKNOWN.
  if (IsItself(err, kErrEOF)) return kOutOfRange;
  for (const Sentinel* s : {&kErrClosedPipe, &kErrNoProgress, &kErrShortBuffer, &kErrShortWrite,
                            &kErrUnexpectedEOF}) {
    if (IsItself(err, *s)) return kFailedPrecondition;
  }
  if (IsItself(err, kErrInvalid)) return kInvalidArgument;
  if (IsItself(err, kErrCanceled)) return kCancelled;
  if (IsItself(err, kErrDeadlineExceeded)) return kDeadlineExceeded;
  // A path error without a cause is still an error: it must never read as success.
  if (dynamic_cast<const PathError*>(err.detail()) != nullptr && !err.cause()) return kUnknown;
  if (OsErrorIs(err, kErrExist, {EEXIST, ENOTEMPTY})) return kAlreadyExists;
  if (OsErrorIs(err, kErrNotExist, {ENOENT})) return kNotFound;
  if (OsErrorIs(err, kErrPermission, {EACCES, EPERM})) return kPermissionDenied;
  return kUnknown;
}

}  // namespace

bool StatusError::Is(const base::Error& target) const {
  const auto* canonical = dynamic_cast<const CanonicalError*>(target.detail());
  return canonical != nullptr && canonical->code() == status_.CanonicalCode();
}

std::string CanonicalError::Text() const {
  std::string_view text = CanonicalErrorText(code_);
  // The table has no text for 0 and 20 either, so they read "code 0" and "code 20", just as 17
  // reads "code 17".
  return text.empty() ? "code " + std::to_string(code_) : std::string(text);
}

Status CanonicalError::GetStatus() const { return Status(nullptr, code_, Text()); }

base::Error CanonicalCodeError(Code code) {
  auto make = [](Code c) {
    auto detail = std::make_shared<CanonicalError>(c);
    std::string text = detail->Text();
    return base::Error::WithDetail(std::move(text), std::move(detail));
  };
  // Built on the first call, under the language's guarantee for static locals, and never freed, so
  // the errors stay usable during shutdown. Slots 17 to 19 stay empty and are not handed out,
  // because the lookup below tests the code again.
  static const auto* table = [&make] {
    auto* errors = new std::array<base::Error, kReservedForFutureExpansion + 1>();
    for (Code c = 0; c <= kReservedForFutureExpansion; ++c) {
      if (IsCanonicalCode(c)) (*errors)[static_cast<std::size_t>(c)] = make(c);
    }
    return errors;
  }();
  if (IsCanonicalCode(code)) return (*table)[static_cast<std::size_t>(code)];
  return make(code);
}

std::pair<Status, bool> FromError(const base::Error& err) {
  if (!err) return {Status(), true};
  if (const Statuser* own = StatuserOf(err)) {
    Status status = own->GetStatus();
    // A success status on the error itself ends the search; its causes are not consulted.
    if (status.ok()) return {Status(), false};
    return {status, true};
  }
  const Statuser* inner = FirstStatuser(err.cause());
  if (inner == nullptr) return {Status(), false};
  Status status = inner->GetStatus();
  if (status.ok()) return {Status(), false};
  return {Status::CopyWithMessage(status, err.message()), true};
}

Status Canonical(const base::Error& err) {
  // Must come before FromError: a number error is judged by its cause and gets an empty message,
  // even when that cause offers a status.
  if (dynamic_cast<const NumError*>(err.detail()) != nullptr) {
    return Status(nullptr, NumErrorCode(err.cause()), "");
  }
  if (auto [status, found] = FromError(err); found) return status.Canonical();
  return Status(nullptr, ClassifyPlainError(err), err.message());
}

bool ErrorIs(const base::Error& err, const base::Error& target) {
  const auto* canonical = dynamic_cast<const CanonicalError*>(target.detail());
  if (canonical == nullptr) return false;
  const Statuser* statuser = FirstStatuser(err);
  // Only the first status in the chain is compared; a match further down does not count.
  return statuser != nullptr && canonical->code() == statuser->GetStatus().CanonicalCode();
}

}  // namespace base::status
