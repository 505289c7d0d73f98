// base::status::Status: the error vocabulary of the maker's libraries.
//
// A Status is a code inside a named error space, a message, an optional set of typed
// extensions (a proto2.bridge.MessageSet) and an optional canonical-code override. Every space
// maps its codes onto the canonical codes 0 to 16 (and the reserved 20), so any library can ask
// what kind of failure a status stands for without knowing its space.
//
// A Status is a handle to one status record: copies of a Status, and the base::Error made by
// Err(), refer to the same record, and a default-constructed Status is the null status (which
// means success wherever a status is accepted). Statuses have no locks: a record shared between
// threads must not be changed (SetCanonicalCode, SetExtension) while others read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "base/status/code.h"
#include "base/status/space.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge
namespace util {
class StatusProto;
}  // namespace util

namespace base::status {

class Status {
 public:
  // The null status: success.
  Status() = default;
  // A new (non-null) status; a null `space` means the generic space.
  Status(SpacePtr space, Code code, std::string message);

  // True for the null status.
  bool is_null() const { return rep_ == nullptr; }
  // True for the null status and for code 0.
  bool ok() const { return rep_ == nullptr || code() == 0; }

  // The space as stored (null for an absent space), the code, the message and the extension
  // set (nullptr when absent). The null status reads as code 0, no message.
  const SpacePtr& space() const;
  Code code() const;
  const std::string& message() const;
  const proto2::bridge::MessageSet* message_set() const;
  // The stored canonical-code override (0 when not set).
  Code canonical_code_override() const;

  // True when the space is absent or is the generic space (the null status counts as generic).
  bool IsGeneric() const;
  // "generic" for a null or generic status, otherwise the space's Name.
  std::string SpaceName() const;
  // 0 for the null status; the override, else the space's mapping for a non-generic status;
  // for a generic status the code when it is a canonical code, otherwise 2 (UNKNOWN).
  Code CanonicalCode() const;
  // Overrides the space's mapping; a generic or null status is left unchanged.
  void SetCanonicalCode(Code code);
  // Null for null; this status when generic; otherwise a new generic status with the canonical
  // code, the same message and a deep copy of the extension set.
  Status Canonical() const;

  // "OK" for null or code 0, otherwise "<space>::<code text>".
  std::string ShortString() const;
  // ShortString, followed by ": " and the message when there is one.
  std::string String() const;

  // The error form: empty for null or code 0, otherwise an error whose text is String() and
  // whose detail (StatusError, see errors.h) refers to this same record.
  base::Error Err() const;

  // Timeout and Temporary: asks the space when it is a NetSpace, otherwise tests the canonical
  // code for 4 (DEADLINE_EXCEEDED) and 14 (UNAVAILABLE).
  bool Timeout() const;
  bool Temporary() const;

  // Stores `value` under the extension `ext` (an extension of proto2.bridge.MessageSet whose
  // message type is value's), creating the set when absent. Fails on a null status
  // ("status: the current status is nil") or when the extension does not fit the value.
  base::Error SetExtension(const google::protobuf::FieldDescriptor* ext,
                           const google::protobuf::Message& value);
  // The extension's value, valid until the set is next changed. Fails on a null status and,
  // with protolegacyextension::kErrMissingExtension, when the extension is not there.
  base::Result<const google::protobuf::Message*> GetExtension(
      const google::protobuf::FieldDescriptor* ext) const;
  // False for a null status; otherwise whether the set holds the extension.
  bool HasExtension(const google::protobuf::FieldDescriptor* ext) const;
  // Replaces the extension set with a copy of `set`, kept whole (extensions this process does not
  // know included). Does nothing on a null status.
  void SetMessageSet(const proto2::bridge::MessageSet& set);

  // Clears `out` and fills it with this status's wire form (nothing for the null status).
  void ToProto(util::StatusProto* out) const;
  // A new message filled by ToProto.
  util::StatusProto Proto() const;

  // Field-by-field equality: codes, space names, overrides, messages and extension sets (an
  // absent set equals only an absent set). A null status counts as an empty one.
  friend bool Equal(const Status& a, const Status& b);
  // Equal codes and equal space names only.
  friend bool ShallowEqual(const Status& a, const Status& b);
  bool Equal(const Status& other) const;
  bool ShallowEqual(const Status& other) const;

  // True when both handles refer to the same record (or are both null).
  bool SameRecord(const Status& other) const { return rep_ == other.rep_; }

 private:
  friend Status FromProto(const util::StatusProto* proto);
  friend std::pair<Status, bool> FromError(const base::Error& err);
  struct Rep;
  // A new status with the fields of `from` but `message` and a deep copy of the extensions.
  static Status CopyWithMessage(const Status& from, std::string message);

  std::shared_ptr<Rep> rep_;
};

// A new generic status with the code and the formatted message (base::Sprintf verbs). When the
// option util_status_save_stack_trace is set, "\n== STACK ==\n" and the calling thread's
// stack are appended. Never null, also for code 0.
Status NewfArgs(Code code, std::string_view format, std::span<const FormatArg> args);
template <class... Args>
Status Newf(Code code, std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return NewfArgs(code, format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return NewfArgs(code, format, list);
  }
}

// The error form of a new generic status with the message unchanged (the stack trace appended
// under the same option); empty when the code is 0.
base::Error Error(Code code, std::string message);

// The status that the wire message describes; never null. An absent message or code 0 gives a
// success status without message. A space that this process has not registered gives a
// generic status with the sender's canonical code (2 when none) and the message
// "invalid status <space>::<code>: <message>".
Status FromProto(const util::StatusProto* proto);
inline Status FromProto(const util::StatusProto& proto) { return FromProto(&proto); }

// Whether util_status_save_stack_trace is set (read without a lock), and its setter, which the
// option's declaration in Init() writes through.
bool SaveStackTrace();
void SetSaveStackTrace(bool on);

}  // namespace base::status
