/*
 * Builds and searches chains of errors: each link is an immutable shared Rep whose cause is
 * another Error, and an Error with a null rep_ ends the chain. The constructors and makers add one
 * link at a time, and both Is overloads walk the links by pointer until the first match. The
 * time-out and temporary tests look at the first link alone.
 */
#include "base/error.h"

#include "base/context.h"
#include "base/format.h"

namespace base {

struct Error::Rep {
  std::string message;
  Error cause;
  std::shared_ptr<const ErrorDetail> detail;
  const Sentinel* sentinel = nullptr;
};

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), Error(), nullptr, nullptr})) {}

Error::Error(const Sentinel& sentinel)
    : rep_(std::make_shared<const Rep>(Rep{std::string(sentinel.text), Error(), nullptr, &sentinel})) {}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), std::move(cause), nullptr, nullptr}));
}

Error Error::WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail, Error cause) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), std::move(cause), std::move(detail), nullptr}));
}

const std::string& Error::message() const {
  // Never freed, so the reference returned for an empty error stays valid even while the process
  // ends. Any other reference lives only as long as some Error shares the Rep.
  static const std::string* const kEmpty = new std::string();
  return rep_ ? rep_->message : *kEmpty;
}

Error Error::cause() const { return rep_ ? rep_->cause : Error(); }

const ErrorDetail* Error::detail() const { return rep_ ? rep_->detail.get() : nullptr; }

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  // Each conversion of a sentinel to an Error allocates a new Rep, so comparing rep_ alone would
  // miss it; the sentinel's address is what the two have in common.
  const Sentinel* sentinel = target.rep_->sentinel;
  for (const Error* e = &err; e->rep_; e = &e->rep_->cause) {
    if (e->rep_ == target.rep_) return true;
    if (sentinel != nullptr && e->rep_->sentinel == sentinel) return true;
    if (e->rep_->detail != nullptr && e->rep_->detail->Is(target)) return true;
  }
  return false;
}

bool Is(const Error& err, const Sentinel& target) {
  for (const Error* e = &err; e->rep_; e = &e->rep_->cause) {
    if (e->rep_->sentinel == &target) return true;
    if (e->rep_->detail != nullptr && e->rep_->detail->IsSentinel(target)) return true;
  }
  return false;
}

std::string ToString(const Error& err) { return err ? err.message() : std::string("<nil>"); }

namespace {

// True when this link itself (not one of its causes) was made from the deadline sentinel, or
// counts as it by its detail.
bool IsDeadlineLink(const Error& err) {
  // For "rpc: ..." wrapped around the deadline sentinel both searches succeed, so the result is
  // false; for the sentinel itself the cause is empty and the result is true.
  return Is(err, kErrDeadlineExceeded) && !Is(err.cause(), kErrDeadlineExceeded);
}

const TemporaryDetail* TemporaryDetailOf(const Error& err) {
  // Casts sideways between two unrelated bases of the detail's class; a null detail gives null.
  return dynamic_cast<const TemporaryDetail*>(err.detail());
}

}  // namespace

bool IsTimeout(const Error& err) {
  if (!err) return false;
  if (IsDeadlineLink(err)) return true;
  const TemporaryDetail* d = TemporaryDetailOf(err);
  return d != nullptr && d->Timeout();
}

bool IsTemporary(const Error& err) {
  if (!err) return false;
  if (IsDeadlineLink(err)) return true;
  const TemporaryDetail* d = TemporaryDetailOf(err);
  return d != nullptr && d->Temporary();
}

Error MakePathError(std::string op, std::string path, Error cause) {
  auto detail = std::make_shared<PathError>();
  detail->op = op;
  detail->path = path;
  std::string text = op + " " + path;
  // The text is composed before the cause is moved away. An empty cause adds nothing: "open" and
  // "/x" give "open /x".
  if (cause) text += ": " + cause.message();
  return Error::WithDetail(std::move(text), std::move(detail), std::move(cause));
}

Error MakeNumError(std::string func, std::string num, Error cause) {
  auto detail = std::make_shared<NumError>();
  detail->func = func;
  detail->num = num;
  std::string text = Sprintf("strconv.%s: parsing %q: %v", func, num, cause);
  return Error::WithDetail(std::move(text), std::move(detail), std::move(cause));
}

}  // namespace base
