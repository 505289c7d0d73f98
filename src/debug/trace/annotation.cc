// The annotations of a span: the accepted value kinds, the per-channel lists with their cap and
// discard marker.
#include <typeinfo>

#include "base/demangle.h"
#include "base/format.h"
#include "base/log/log.h"
#include "debug/trace/clock.h"
#include "debug/trace/span.h"

namespace debug::trace {
namespace {

// A full channel keeps its first kMarkerIndex annotations, the discard marker and its latest ones.
constexpr std::size_t kMaxPerChannel = 1024;
// Entries 0 to 510 are the oldest, 511 is the marker and 512 to 1023 are the latest: 511 + 1 + 512
// = 1024.
constexpr std::size_t kMarkerIndex = 511;
constexpr std::size_t kInitialRoom = 10;

// Null unless `v` holds exactly T. The pointer form of any_cast neither converts nor throws, which
// is why each accepted spelling needs its own test below.
template <class T>
const T* Held(const std::any& v) {
  return std::any_cast<T>(&v);
}

}  // namespace

std::string DiscardedAnnotations::String() const { return base::Sprintf("(%d events discarded)", count); }

// Tries the accepted types one by one; whatever matches none of them ends in the error at the
// bottom.
base::Result<AnnotationValue> AnnotationValue::FromAny(const std::any& v) {
  if (const auto* x = Held<std::int32_t>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<bool>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<double>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<float>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<std::int64_t>(v)) return AnnotationValue(*x);
  // The integer types' other spellings; one of them is std::int64_t or std::int32_t already.
  if (const auto* x = Held<long>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<long long>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<std::string>(v)) return AnnotationValue(*x);
  if (const auto* x = Held<std::string_view>(v)) return AnnotationValue(*x);
  // A null string, like an empty filler or a null describer below, falls through to the error
  // instead of becoming a value.
  if (const auto* x = Held<const char*>(v); x != nullptr && *x != nullptr) return AnnotationValue(*x);
  if (const auto* x = Held<MessageSetFiller>(v); x != nullptr && *x) return AnnotationValue(*x);
  if (const auto* x = Held<std::shared_ptr<const TextDescriber>>(v); x != nullptr && *x) return AnnotationValue(*x);
  // To std::any a pointer to a non-const describer is a different type, so it is matched
  // separately and converted.
  if (const auto* x = Held<std::shared_ptr<TextDescriber>>(v); x != nullptr && *x) {
    return AnnotationValue(std::shared_ptr<const TextDescriber>(*x));
  }
  // An empty any reports its type as void, so it is named "nil" instead.
  const std::string type = v.has_value() ? base::Demangle(v.type().name()) : std::string("nil");
  return base::Fail(base::Errorf("cannot handle type %s annotation", type));
}

// Checks first whether the span can record, so that no value is converted for nothing. A value of
// an unaccepted kind is dropped, with a message at verbosity 1 only.
void Span::LogAny(Chan channel, std::string_view key, const std::any& value) {
  if (!CanRecordAnnotations(this)) return;
  base::Result<AnnotationValue> accepted = AnnotationValue::FromAny(value);
  if (!accepted) {
    base::log::V(1).Info(accepted.error());
    return;
  }
  AddAnnotation(channel, key, *std::move(accepted));
}

void Span::AddAnnotation(Chan channel, std::string_view key, AnnotationValue value) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(TraceClock().Now().time_since_epoch());
  std::lock_guard lock(mu_);
  std::vector<annotation>& list = annotation_[channel];
  if (list.capacity() == 0) list.reserve(kInitialRoom);
  if (list.size() >= kMaxPerChannel) {
    overflow_ = true;
    annotation& slot = list[kMarkerIndex];
    // A marker is recognised by both its type and its empty key, so a DiscardedAnnotations value
    // logged under a key counts as an ordinary entry. The first overflow loses two entries, the
    // one at 511 that the marker replaces and the one at 512 erased below, hence 2; the next makes
    // it 3.
    const auto* marker = std::get_if<DiscardedAnnotations>(&slot.value.variant());
    // The marker counts the entry it replaced as well as each one dropped after it.
    const std::int64_t discarded = marker != nullptr && slot.key.empty() ? marker->count + 1 : 2;
    slot.key.clear();
    slot.value = AnnotationValue(DiscardedAnnotations{discarded});
    // Must come before the erase: the marker takes the time of the entry about to go, the latest
    // one dropped.
    slot.ts = list[kMarkerIndex + 1].ts;
    // Leaves 1023 entries, so the append below brings the list back to exactly 1024.
    list.erase(list.begin() + kMarkerIndex + 1);
  }
  list.push_back(annotation{.ts = host::tracing::unixtime::Nano{now}, .key = std::string(key), .value = std::move(value)});
}

void Span::ClearAnnotations() {
  std::lock_guard lock(mu_);
  annotation_.clear();
  overflow_ = false;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on adding.
std::vector<annotation> Span::Annotations(Chan channel) const {
  std::lock_guard lock(mu_);
  const auto it = annotation_.find(channel);
  return it == annotation_.end() ? std::vector<annotation>{} : it->second;
}

bool Span::Overflowed() const {
  std::lock_guard lock(mu_);
  return overflow_;
}

}  // namespace debug::trace
