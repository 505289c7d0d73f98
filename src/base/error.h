// base::Error: the error value used by every package.
//
// An Error is empty (success) or holds a message, an optional wrapped cause and an optional
// typed detail. It is immutable and cheap to copy (one shared pointer), so it may be passed
// between threads freely.
//
// Sentinels are constexpr `Sentinel` objects; an Error made from one is recognised by `Is`
// wherever it is wrapped. Errors made with Errorf("...: %w", cause) keep `cause` recognisable.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace base {

// A process-wide error value with a fixed text; identity is the object's address.
// Declare as `inline constexpr base::Sentinel kErrFoo{"foo failed"};`.
struct Sentinel {
  std::string_view text;
};

class Error;

// Base of typed error details. `As<T>(err)` finds the first detail of type T along the chain.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // The detail's own matching: true when the error it belongs to counts as `target` although it
  // is not that value (a status error matches the sentinel of its canonical code). Is() asks it
  // for every link of a chain.
  virtual bool Is(const Error& /*target*/) const { return false; }
  // The same for a sentinel target: true when the error counts as that sentinel although no link
  // was made from it (an error that stands for two failures at once).
  virtual bool IsSentinel(const Sentinel& /*target*/) const { return false; }
};

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;
  // An error with this message and nothing else.
  explicit Error(std::string message);
  // The sentinel itself, recognisable by Is(err, sentinel).
  Error(const Sentinel& sentinel);  // NOLINT: implicit on purpose

  // An error whose text is `message` and that wraps `cause` (which may be empty).
  static Error Wrap(std::string message, Error cause);
  // An error carrying a typed detail; `cause` (may be empty) is the detail's own cause.
  static Error WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail,
                          Error cause = Error());

  // True when this holds an error.
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text ("" for the empty error).
  const std::string& message() const;
  // The wrapped cause, empty when there is none.
  Error cause() const;
  // The typed detail of this link only, or nullptr.
  const ErrorDetail* detail() const;

  // True when both name the same error value (or are both empty).
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  friend bool Is(const Error& err, const Error& target);
  friend bool Is(const Error& err, const Sentinel& target);

  std::shared_ptr<const Rep> rep_;
};

// True when `target` is `err` or one of its causes, or when some link's detail matches
// `target` (ErrorDetail::Is); for a sentinel, when some link was made from that sentinel or
// some link's detail matches it (ErrorDetail::IsSentinel).
bool Is(const Error& err, const Error& target);
bool Is(const Error& err, const Sentinel& target);

// The first detail of type T along the chain of causes, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (const auto* d = dynamic_cast<const T*>(e.detail())) return d;
  }
  return nullptr;
}

// The text of an error, "<nil>" for the empty one (as %v prints it).
std::string ToString(const Error& err);

// ---- Temporary failures and time-outs ----

// What a detail says of the failure it describes: whether it timed out, and whether trying again
// may succeed. A mixin beside ErrorDetail (a detail class derives from both), found with
// dynamic_cast, so details of other hierarchies (statuses, transport errors) can offer it.
class TemporaryDetail {
 public:
  virtual ~TemporaryDetail() = default;
  virtual bool Timeout() const { return false; }
  virtual bool Temporary() const { return false; }
};

// What this one link of the chain says, never its causes: a caller that also wants the causes
// walks err.cause() itself and decides again on each. True when the link's detail says so, and
// for the context deadline sentinel itself, which is both a time-out and temporary. False for
// the empty error and for links without such a detail.
bool IsTimeout(const Error& err);
bool IsTemporary(const Error& err);

// ---- Typed errors that the status model classifies ----

// A failed operation on a file path: "op path: cause".
struct PathError : ErrorDetail {
  std::string op;
  std::string path;
};
Error MakePathError(std::string op, std::string path, Error cause);

// A failed system call, carrying errno; its text is strerror's. (A failed Win32 call carries the
// errno value nearest to its error code and the system's own text: base/os/win32.h.)
struct SystemError : ErrorDetail {
  int errno_value = 0;
};
Error MakeSystemError(int errno_value);

// A failed number conversion: "strconv.<func>: parsing "<num>": <cause>".
struct NumError : ErrorDetail {
  std::string func;
  std::string num;
};
inline constexpr Sentinel kErrSyntax{"invalid syntax"};
inline constexpr Sentinel kErrRange{"value out of range"};
Error MakeNumError(std::string func, std::string num, Error cause);

}  // namespace base
