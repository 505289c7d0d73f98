/*
 * Builds, merges and reads the immutable handles that carry a request's stats tags through its
 * context. A handle either wraps a received message or holds tags written by NewContext, and
 * CurrentTrackingTag picks between the two for the methods that read tags. NewContext leaves the
 * handle it finds unchanged: it merges that handle's parsed tags with the given ones into a new
 * string and stores a new handle. For an outgoing RPC, Proto passes a received message on as it
 * is, but splits merged tags into a propagated and a layer-local part.
 */
#include "debug/talvex/talvex.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/log/log.h"
#include "debug/talvex/default_tags.h"
#include "debug/talvex/propagation.h"
#include "debug/talvex/rate_limits.h"
#include "debug/talvex/sanitize.h"

namespace debug::talvex {
namespace {

constexpr std::int64_t kNoCriticality = std::numeric_limits<std::int32_t>::max();

KeyId IdOrUnknown(std::string_view key) {
  return builtindata::IdOf(key).value_or(builtindata::kUnknownKeyId);
}

// The smallest "?"-separated decimal part of `value` that fits in 32 bits, starting from
// kNoCriticality; nullopt when no part parses.
std::optional<std::int64_t> SmallestCriticality(std::string_view value) {
  // Parts that don't parse are skipped: "5?x?3" gives 3. The plus sign is stripped by hand because
  // std::from_chars accepts only a minus. Parsing into 64 bits lets 99999999999 be read and then
  // refused by the range check.
  std::optional<std::int64_t> best;
  while (true) {
    const std::size_t q = value.find('?');
    std::string_view part = value.substr(0, q);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (!part.empty() && ec == std::errc() && end == part.data() + part.size() &&
        n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
      best = std::min(best.value_or(kNoCriticality), n);
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, so the last part would be parsed
    // forever.
    if (q == std::string_view::npos) break;
    value.remove_prefix(q + 1);
  }
  return best;
}

}  // namespace

std::shared_ptr<const Handle> Handle::FromWire(rpc::TalvexContext proto) {
  Fields fields;
  // Read before `proto` is moved from. The other fields stay empty; the received tags remain in
  // the message.
  fields.originator = proto.originator();
  auto handle = std::make_shared<Handle>(std::move(fields));
  handle->proto_ = std::make_shared<const rpc::TalvexContext>(std::move(proto));
  return handle;
}

std::string Handle::CurrentTrackingTag() const {
  if (!f_.user_tracking_tag.empty()) return f_.user_tracking_tag;
  if (!proto_) return "";
  return proto_->tracking_tag() + proto_->layer_local_tracking_tag();
}

// A received message is shared, not copied. Handles made by NewContext have no proto_, so their
// message is built anew on each call.
std::shared_ptr<const rpc::TalvexContext> Handle::Proto() const {
  if (proto_) return proto_;
  if (f_.originator.empty() && f_.user_tracking_tag.empty()) return nullptr;
  auto message = std::make_shared<rpc::TalvexContext>();
  if (!f_.originator.empty()) message->set_originator(f_.originator);
  if (!f_.rpc_tracking_tag.empty() || !f_.user_tracking_tag.empty()) {
    auto [propagated, layer_local] = SplitForPropagation(f_.rpc_tracking_tag, f_.user_tracking_tag);
    message->set_tracking_tag(std::move(propagated));
    if (!layer_local.empty()) message->set_layer_local_tracking_tag(std::move(layer_local));
  }
  return message;
}

std::optional<stats_talvex::TagSetProto> Handle::TagSetProto(bool drop_sensitive) const {
  constexpr std::size_t kMaxBytes = 4096;
  const auto message = Proto();
  if (!message) return std::nullopt;
  const std::vector<Tag> tags = ParseTrackingTag(message->tracking_tag(), EmptyValues::kDrop, Warnings::kNone);
  if (tags.empty()) return std::nullopt;
  const auto& metadata = builtindata::Builtin().metadata_by_id;
  stats_talvex::TagSetProto set;
  std::size_t total = 0;
  for (const Tag& tag : tags) {
    if (drop_sensitive) {
      const auto id = builtindata::IdOf(tag.Key);
      const auto it = id ? metadata.find(*id) : metadata.end();
      // A dropped tag is skipped before the byte count, so it uses none of the limit. If this
      // drops the last tag, the result is an empty set, not nullopt.
      if (it == metadata.end() || it->second.contains_pii()) continue;
    }
    total += tag.Key.size() + tag.Value.size() + 2;
    if (total > kMaxBytes) break;
    auto* kv = set.add_tag();
    kv->set_key(tag.Key);
    kv->set_value(tag.Value);
  }
  return set;
}

std::vector<Tag> Handle::Tags() const {
  return ParseTrackingTag(CurrentTrackingTag(), EmptyValues::kDrop, Warnings::kLog);
}

std::string Handle::TagValue(KeyId id) const {
  switch (id) {
    case kOriginatorId: return f_.originator;
    case kCallerId: return f_.caller;
    case kMethodId: return f_.method;
    case kIncomingMethodId: return f_.incoming_method;
    default: break;
  }
  for (const Tag& tag : Tags()) {
    if (IdOrUnknown(tag.Key) == id) return tag.Value;
  }
  return "";
}

std::optional<std::int32_t> Handle::InternalCriticalityFromTags() const {
  const std::string current = CurrentTrackingTag();
  if (current.empty()) return std::nullopt;
  for (const Tag& tag : ParseTrackingTag(current, EmptyValues::kDrop, Warnings::kLog)) {
    if (tag.Key != "cidc") continue;
    const std::optional<std::int64_t> value = SmallestCriticality(tag.Value);
    if (value && *value < kNoCriticality) return static_cast<std::int32_t>(*value);
    // The value equals kNoCriticality here, so the tag counts as having none. It did parse, so the
    // search goes on without a warning.
    if (value) continue;
    CriticalityWarnings().Do([&] {
      base::log::Warningf("Failed to parse Talvex criticality value from %q (caller %v, method %v)",
                          std::string_view(tag.Value).substr(0, 256), f_.caller, f_.method);
    });
  }
  return std::nullopt;
}

std::shared_ptr<const Handle> FromContext(const base::ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* value = ctx->Value(&kTalvexKey);
  if (value == nullptr) return nullptr;
  const auto* handle = std::any_cast<std::shared_ptr<const Handle>>(value);
  return handle != nullptr ? *handle : nullptr;
}

base::Result<base::ContextPtr> NewContext(const base::ContextPtr& ctx, const std::vector<Tag>& tags) {
  const std::shared_ptr<const Handle> existing = FromContext(ctx);
  std::vector<Tag> input;
  if (!existing) {
    const auto defaults = DefaultTags()->tags();
    input.reserve(defaults->size() + tags.size());
    input.insert(input.end(), defaults->begin(), defaults->end());
  }
  input.insert(input.end(), tags.begin(), tags.end());

  // Per key, the last value given; the special keys' last values are noted.
  std::unordered_map<std::string_view, std::string_view> kept;
  // Counts key, value and two marker bytes per tag. Sanitising never lengthens text, so the sum is
  // an upper bound and one reserve is enough.
  std::size_t size = 0;
  const std::string* originator = nullptr;
  const std::string* caller = nullptr;
  const std::string* method = nullptr;
  const std::string* incoming_method = nullptr;
  // `kept` and the four pointers refer into `input`, which must not change from here on.
  for (const Tag& tag : input) {
    if (tag.Key.empty()) return base::Fail(kErrEmptyKey);
    kept[tag.Key] = tag.Value;
    size += tag.Key.size() + tag.Value.size() + 2;
    if (tag.Key == "originator") originator = &tag.Value;
    if (tag.Key == "caller") caller = &tag.Value;
    if (tag.Key == "method") method = &tag.Value;
    if (tag.Key == "IncomingMethod") incoming_method = &tag.Value;
  }

  Handle::Fields fields;
  std::string written;
  if (existing) {
    fields = existing->fields();
    // The new handle has no message of its own, so a received tag is saved in its fields for Proto
    // to pass to SplitForPropagation. Further derivations copy it along.
    if (existing->WireProto() && !existing->WireProto()->tracking_tag().empty()) {
      fields.rpc_tracking_tag = existing->WireProto()->tracking_tag();
    }
    const std::vector<Tag> inherited = existing->Tags();
    for (const Tag& tag : inherited) size += tag.Key.size() + tag.Value.size() + 2;
    written.reserve(size);
    std::unordered_set<std::string_view> seen;
    // Walking backwards lets the last of several equal keys win, at the price of reversing the
    // order: a:1, b:2 becomes b:2, a:1.
    for (auto it = inherited.rbegin(); it != inherited.rend(); ++it) {
      if (!seen.insert(it->Key).second) continue;
      const auto given = kept.find(it->Key);
      if (given != kept.end()) {
        // An empty given value is written too: the entry hides the inherited one, and Tags leaves
        // it out, so the next handle has neither.
        AppendTrackingEntry(written, SanitizeKey(it->Key), SanitizeValue(given->second));
        kept.erase(given);
      } else {
        AppendTrackingEntry(written, it->Key, it->Value);
      }
    }
  } else {
    written.reserve(size);
  }
  // Follows `input` because the map has no defined order. A repeated key keeps its first position
  // with its last value.
  for (const Tag& tag : input) {
    const auto given = kept.find(tag.Key);
    if (given == kept.end()) continue;
    AppendTrackingEntry(written, SanitizeKey(tag.Key), SanitizeValue(given->second));
    kept.erase(given);
  }
  fields.user_tracking_tag = std::move(written);
  // Fields take the value as given, unsanitised. Only a key's last value counts: caller "c1"
  // followed by an empty caller leaves the inherited one.
  if (originator && !originator->empty()) fields.originator = *originator;
  if (caller && !caller->empty()) fields.caller = *caller;
  if (method && !method->empty()) fields.method = *method;
  if (incoming_method && !incoming_method->empty()) fields.incoming_method = *incoming_method;
  // Profiling labels: this platform has no profiler that reads them, so none are attached.
  return base::WithValue(ctx, &kTalvexKey,
                         std::shared_ptr<const Handle>(std::make_shared<Handle>(std::move(fields))));
}

base::Result<base::ContextPtr> NewContextWithKeyIDTags(const base::ContextPtr& ctx,
                                                       const std::vector<KeyIDTag>& tags) {
  std::vector<Tag> named;
  named.reserve(tags.size());
  // Ids without a name share one key, so of several such tags NewContext keeps only the last
  // value.
  for (const KeyIDTag& tag : tags) {
    named.push_back({builtindata::KeyOf(tag.KeyID).value_or("unknown_key_id"), tag.Value});
  }
  return NewContext(ctx, named);
}

}  // namespace debug::talvex
