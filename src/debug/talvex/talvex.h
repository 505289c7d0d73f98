// talvex: the stats tags of one request, carried in its Context in an immutable Handle.
//
// Tags are set by the code that starts or forwards a request and are read by statistics and
// debug logs along the request's path. A handle keeps its own tags as one tracking-tag string
// (tracking_tag.h); deriving new tags makes a new handle in a new context. Handles may be read
// from any thread without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "debug/contextkey/key.h"
#include "debug/talvex/builtindata/builtindata.h"
#include "debug/talvex/tag_set.pb.h"
#include "debug/talvex/talvex_context.pb.h"
#include "debug/talvex/tracking_tag.h"

namespace debug::talvex {

// The stats-tag key: the value stored under it is a std::shared_ptr<const Handle>.
inline constexpr contextkey::Key kTalvexKey{"talvex"};

inline constexpr base::Sentinel kErrEmptyKey{"talvex: empty key in tag"};

using builtindata::KeyId;
inline constexpr KeyId kOriginatorId = 5;
inline constexpr KeyId kCallerId = 6;
inline constexpr KeyId kMethodId = 7;
inline constexpr KeyId kIncomingMethodId = 12;

struct KeyIDTag {
  KeyId KeyID = 0;
  std::string Value;
};

class Handle {
 public:
  struct Fields {
    std::string originator;
    std::string caller;
    std::string method;
    std::string incoming_method;
    std::string user_tracking_tag;  // this handle's own tags, tracking-tag form
    std::string rpc_tracking_tag;   // the tracking tag received from the calling process
  };
  explicit Handle(Fields fields) : f_(std::move(fields)) {}
  // A handle read from an incoming RPC's stats context.
  static std::shared_ptr<const Handle> FromWire(rpc::TalvexContext proto);

  const std::string& Originator() const { return f_.originator; }
  const std::string& Caller() const { return f_.caller; }
  const std::string& Method() const { return f_.method; }
  const std::string& IncomingMethod() const { return f_.incoming_method; }
  // The handle's own tags in tracking-tag form, unchanged.
  const std::string& InternalTagString() const { return f_.user_tracking_tag; }
  const Fields& fields() const { return f_; }
  // The message this handle was read from on the wire, or null.
  const rpc::TalvexContext* WireProto() const { return proto_.get(); }

  // The current tracking tag: the handle's own tags when there are any, otherwise what the
  // handle was read from on the wire (empty when it was not).
  std::string CurrentTrackingTag() const;
  // The current tracking tag parsed, empty values left out; malformed parts logged as warnings.
  std::vector<Tag> Tags() const;
  // Ids 5, 6, 7 and 12 read the handle's fields; any other id the first tag whose key has that
  // id (a key without one counts as 0); empty when none.
  std::string TagValue(KeyId id) const;
  // The request's criticality from its "cidc" tags: the smallest of the "?"-separated integers
  // of the first such tag that has one, or nullopt.
  std::optional<std::int32_t> InternalCriticalityFromTags() const;

  // The stats context for an outgoing RPC: the message read from the wire, or a new one holding
  // the originator and the tags that may travel; none when there is nothing to send.
  std::shared_ptr<const rpc::TalvexContext> Proto() const;
  // The tags of Proto()'s tracking_tag, without those that have no metadata or hold personal
  // data when `drop_sensitive`, cut before the first that would pass 4,096 bytes in all
  // (key + value + 2 each); none without a message or a tag.
  std::optional<stats_talvex::TagSetProto> TagSetProto(bool drop_sensitive) const;

 private:
  Fields f_;
  std::shared_ptr<const rpc::TalvexContext> proto_;  // set when read from the wire
};

// The handle stored in `ctx`, or null (any other value under the key counts as absent).
std::shared_ptr<const Handle> FromContext(const base::ContextPtr& ctx);

// A context carrying a new handle: the tags of `ctx`'s handle (or, without one, the default
// tags) merged with `tags`, a given tag replacing an earlier one with its key in place. Fails
// with kErrEmptyKey when a tag has an empty key.
base::Result<base::ContextPtr> NewContext(const base::ContextPtr& ctx, const std::vector<Tag>& tags);
// NewContext with each id mapped to its key name ("unknown_key_id" when the id has none).
base::Result<base::ContextPtr> NewContextWithKeyIDTags(const base::ContextPtr& ctx,
                                                       const std::vector<KeyIDTag>& tags);

}  // namespace debug::talvex
