/*
 * Implements the status handle over a shared record. Statuses are made by the constructor,
 * NewfArgs, Error or FromProto, and leave as text (String), as a base::Error (Err) or as a wire
 * message (ToProto). Methods handle a null record first and mostly go through IsGeneric, so that a
 * null space and the generic space behave alike. Copying a Status shares its record, while
 * Canonical builds a new record for a non-generic status. NewfArgs and Error read the process-wide
 * stack-trace option through WithStack.
 */
#include "base/status/status.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/protolegacyextension/protolegacyextension.h"
#include "base/stackdump/stackdump.h"
#include "base/status/errors.h"
#include "base/status/internal/option.h"
#include "base/status/proto/message_set.pb.h"
#include "base/status/proto/status.pb.h"

namespace base::status {

using proto2::bridge::MessageSet;

// Shared by the copies of a Status, so a setter on one handle is seen through the others. A null
// space reads as generic; a null message_set means absent, which Equal tells apart from an empty
// set.
struct Status::Rep {
  SpacePtr space;
  Code code = 0;
  std::string message;
  std::shared_ptr<MessageSet> message_set;
  Code canonical_code = 0;  // the override; kept only for non-generic statuses
};

namespace {

std::shared_ptr<MessageSet> DeepCopy(const std::shared_ptr<MessageSet>& set) {
  return set ? std::make_shared<MessageSet>(*set) : nullptr;
}

// Appends the stack from the caller of Newf or Error on.
[[gnu::noinline]] std::string WithStack(std::string message) {
  // The fixed 2 depends on this function keeping a frame of its own, hence noinline. Inlining it
  // would shift where the text starts.
  if (SaveStackTrace()) message += "\n== STACK ==\n" + stackdump::CallerText(2);
  return message;
}

}  // namespace

namespace internal {

base::flag::Cell<bool>* SaveStackTraceCell() {
  // Starts as false, matching the default that Init() declares, so the option can be read before
  // Init() runs.
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}

}  // namespace internal

bool SaveStackTrace() { return internal::SaveStackTraceCell()->Load(); }
void SetSaveStackTrace(bool on) { internal::SaveStackTraceCell()->Store(on); }

// Allocates a record even for code 0 with no message, so the result is ok() but not null.
Status::Status(SpacePtr space, Code code, std::string message)
    : rep_(std::make_shared<Rep>(Rep{std::move(space), code, std::move(message), nullptr, 0})) {}

const SpacePtr& Status::space() const {
  static const auto* kNone = new SpacePtr();
  return rep_ ? rep_->space : *kNone;
}

Code Status::code() const { return rep_ ? rep_->code : 0; }

const std::string& Status::message() const {
  static const auto* kEmpty = new std::string();
  return rep_ ? rep_->message : *kEmpty;
}

const MessageSet* Status::message_set() const { return rep_ ? rep_->message_set.get() : nullptr; }

Code Status::canonical_code_override() const { return rep_ ? rep_->canonical_code : 0; }

bool Status::IsGeneric() const {
  // Compares pointers, not names: a different space object named "generic" would not count.
  return rep_ == nullptr || rep_->space == nullptr || rep_->space == GenericSpace();
}

std::string Status::SpaceName() const { return IsGeneric() ? "generic" : rep_->space->Name(); }

Code Status::CanonicalCode() const {
  if (rep_ == nullptr) return kOk;
  if (!IsGeneric()) {
    // The space is asked with this status, so a Space whose CanonicalCode called back here would
    // recurse without end while no override is set.
    return rep_->canonical_code != 0 ? rep_->canonical_code : rep_->space->CanonicalCode(*this);
  }
  return IsCanonicalCode(rep_->code) ? rep_->code : kUnknown;
}

void Status::SetCanonicalCode(Code code) {
  if (!IsGeneric()) rep_->canonical_code = code;
}

Status Status::CopyWithMessage(const Status& from, std::string message) {
  // Reads the record of `from` without a test, so `from` must not be null.
  Status copy(from.rep_->space, from.rep_->code, std::move(message));
  copy.rep_->canonical_code = from.rep_->canonical_code;
  copy.rep_->message_set = DeepCopy(from.rep_->message_set);
  return copy;
}

Status Status::Canonical() const {
  if (rep_ == nullptr || IsGeneric()) return *this;
  // The override is not carried over: CanonicalCode() has already applied it, and a generic status
  // ignores one.
  Status generic(nullptr, CanonicalCode(), rep_->message);
  generic.rep_->message_set = DeepCopy(rep_->message_set);
  return generic;
}

std::string Status::ShortString() const {
  if (ok()) return "OK";
  const Space& space = IsGeneric() ? *GenericSpace() : *rep_->space;
  std::string text = space.CodeText(rep_->code);
  // A space without a name for the code falls back to the number, as in "TEST::42".
  if (text.empty()) text = std::to_string(rep_->code);
  return space.Name() + "::" + text;
}

std::string Status::String() const {
  // Code 0 keeps its message here: Newf(0, "all %s", "fine") prints "OK: all fine".
  if (rep_ == nullptr || rep_->message.empty()) return ShortString();
  return ShortString() + ": " + rep_->message;
}

base::Error Status::Err() const {
  if (ok()) return {};
  // The text is fixed now, while the detail shares the record: a later SetCanonicalCode shows in
  // the detail but not in this text.
  return base::Error::WithDetail(String(), std::make_shared<StatusError>(*this));
}

bool Status::Timeout() const {
  const Space* space = IsGeneric() ? GenericSpace().get() : rep_->space.get();
  // The generic space is a NetSpace, so generic statuses are answered here from their code. For a
  // non-generic status, the override counts in the fallback below; a NetSpace decides for itself.
  if (const auto* net = dynamic_cast<const NetSpace*>(space)) return net->Timeout(*this);
  return CanonicalCode() == kDeadlineExceeded;
}

bool Status::Temporary() const {
  const Space* space = IsGeneric() ? GenericSpace().get() : rep_->space.get();
  if (const auto* net = dynamic_cast<const NetSpace*>(space)) return net->Temporary(*this);
  return CanonicalCode() == kUnavailable;
}

base::Error Status::SetExtension(const google::protobuf::FieldDescriptor* ext,
                                 const google::protobuf::Message& value) {
  if (rep_ == nullptr) return base::Error("status: the current status is nil");
  // Checked up front because reflection aborts on a field of another message type. Descriptors are
  // compared by pointer, so `value` must use the same descriptor object as the extension.
  if (ext == nullptr || !ext->is_extension() || ext->containing_type() != MessageSet::descriptor() ||
      ext->message_type() != value.GetDescriptor()) {
    return base::Errorf("status: extension %s does not hold a %s",
                        ext ? ext->full_name() : std::string("<nil>"), value.GetTypeName());
  }
  if (rep_->message_set == nullptr) rep_->message_set = std::make_shared<MessageSet>();
  MessageSet& set = *rep_->message_set;
  // CopyFrom replaces an earlier value whole instead of merging into it.
  set.GetReflection()->MutableMessage(&set, ext)->CopyFrom(value);
  return {};
}

base::Result<const google::protobuf::Message*> Status::GetExtension(
    const google::protobuf::FieldDescriptor* ext) const {
  if (rep_ == nullptr) return base::Fail(base::Error("status: the current status is nil"));
  // HasExtension also rejects a null `ext`, an absent set and an extension of another message, so
  // the reflection call below gets a field it accepts.
  if (!HasExtension(ext)) return base::Fail(protolegacyextension::kErrMissingExtension);
  const MessageSet& set = *rep_->message_set;
  return &set.GetReflection()->GetMessage(set, ext);
}

void Status::SetMessageSet(const MessageSet& set) {
  // The copy is made before the old set is released, so `set` may be this status's own set.
  // Pointers from message_set() or GetExtension() into the old set may dangle afterwards.
  if (rep_ != nullptr) rep_->message_set = std::make_shared<MessageSet>(set);
}

bool Status::HasExtension(const google::protobuf::FieldDescriptor* ext) const {
  if (rep_ == nullptr || rep_->message_set == nullptr || ext == nullptr) return false;
  if (ext->containing_type() != MessageSet::descriptor()) return false;
  const MessageSet& set = *rep_->message_set;
  return set.GetReflection()->HasField(set, ext);
}

void Status::ToProto(util::StatusProto* out) const {
  out->Clear();
  if (rep_ == nullptr) return;
  if (rep_->code != 0) {
    out->set_code(static_cast<std::int32_t>(rep_->code));
    out->set_space(SpaceName());
  }
  // Written even without an override, so a receiver that does not know the space can still
  // classify the failure.
  if (!IsGeneric()) out->set_canonical_code(static_cast<std::int32_t>(CanonicalCode()));
  if (!rep_->message.empty()) out->set_message(rep_->message);
  if (rep_->message_set) *out->mutable_message_set() = *rep_->message_set;
}

util::StatusProto Status::Proto() const {
  util::StatusProto proto;
  ToProto(&proto);
  return proto;
}

bool Equal(const Status& a, const Status& b) {
  if (a.code() != b.code() || a.SpaceName() != b.SpaceName() ||
      a.canonical_code_override() != b.canonical_code_override() || a.message() != b.message()) {
    return false;
  }
  const MessageSet* sa = a.message_set();
  const MessageSet* sb = b.message_set();
  // With one set absent, the statuses are equal just when both are.
  if (sa == nullptr || sb == nullptr) return sa == sb;
  return google::protobuf::util::MessageDifferencer::Equals(*sa, *sb);
}

bool ShallowEqual(const Status& a, const Status& b) {
  return a.code() == b.code() && a.SpaceName() == b.SpaceName();
}

// Qualified because the member name hides the free function.
bool Status::Equal(const Status& other) const { return status::Equal(*this, other); }
bool Status::ShallowEqual(const Status& other) const { return status::ShallowEqual(*this, other); }

Status NewfArgs(Code code, std::string_view format, std::span<const FormatArg> args) {
  return Status(nullptr, code, WithStack(FormatArgs(format, args)));
}

base::Error Error(Code code, std::string message) {
  Status status(nullptr, code, WithStack(std::move(message)));
  return status.Err();
}

Status FromProto(const util::StatusProto* proto) {
  Status status(nullptr, 0, "");
  // Code 0 drops the rest of the message: text, space, extensions and canonical code.
  if (proto == nullptr || proto->code() == 0) return status;
  status.rep_->code = proto->code();
  status.rep_->message = proto->message();
  // Copied before the space is resolved, so the extensions survive when the space turns out to be
  // unregistered.
  if (proto->has_message_set()) status.rep_->message_set = std::make_shared<MessageSet>(proto->message_set());
  const std::string& name = proto->space();
  // Leaves the space null, which already means generic, so this path does not depend on the
  // registry. The wire canonical code is ignored.
  if (name.empty() || name == "generic") return status;
  if (SpacePtr space = FindSpace(name)) {
    status.rep_->space = std::move(space);
    // The sender's code becomes an override even if it came from the space's mapping. A TEST
    // status with code 1 and no override thus comes back with override 5.
    status.rep_->canonical_code = proto->canonical_code();
    return status;
  }
  // Code 7 in unregistered space NOPE with canonical code 9 becomes generic code 9 with the
  // message "invalid status NOPE::7: m".
  status.rep_->code = proto->canonical_code() != 0 ? proto->canonical_code() : kUnknown;
  status.rep_->message = Sprintf("invalid status %s::%d: %s", name, proto->code(), proto->message());
  return status;
}

}  // namespace base::status
