// The service-account, IAM-policy and HMAC-key rows of the operations table over the JSON API.
#include "cloud/storage/access.h"

#include <utility>

#include <re2/re2.h>

#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/storage/http_client.h"
#include "cloud/storage/raw/call.h"
#include "cloud/transport/cloudlib/trace/trace.h"

namespace cloud::storage {
namespace {

namespace walltime = platform::walltime;
namespace trace = transport::cloudlib::trace;

// Sends bucket access and notification operations to the JSON API and turns the answers into the
// client's value types. An operation merges its options into a `settings` copy, builds a
// raw::Call, runs it under the retry policy and converts the raw answer, so callers see parsed
// times and split topic names. HMAC key listing is the deferred case: ListHMACKeys only wires up
// an iterator, and the pages are fetched from Next through closures that share the iterator's
// buffer and index. The notification operations additionally wrap their work in a trace span that
// is ended with the final error.
base::Error send(const base::ContextPtr& ctx, const settings& s, raw::Call& call,
                 const raw::AnswerTarget& target = nullptr) {
  // The lambda runs per attempt and installs that attempt's context on the same call object, so
  // the call is built once and sent as often as the retry policy allows. `s.idempotent` is passed
  // along for run to weigh. `run` gets a bare pointer to the retry config, so `s` must outlive
  // this statement.
  return run(
      ctx, [&](const base::ContextPtr& actx) { return call.Context(actx).Do(target); }, s.retry.get(),
      s.idempotent);
}

// An empty project leaves the parameter off entirely instead of sending a blank one.
// GetServiceAccount is the one operation here that doesn't call this, and the tests check that its
// request carries no userProject.
void setUserProject(raw::Call& call, const settings& s) {
  if (!s.userProject.empty()) call.UserProject(s.userProject);
}

// A key of the metadata alone, as get and update answer.
base::Result<HMACKey> metadataKey(const raw::HmacKeyMetadata& md) {
  // Wrapping the metadata in a full key reuses the one conversion routine. Secret stays at its
  // default, and passing false makes an unparsable update time an error for get and update.
  raw::HmacKey key;
  key.Metadata = md;
  return toHMACKeyFromRaw(key, false);
}

}  // namespace

// Secret is left out on purpose of the format: eight placeholders, eight arguments. A new field
// needs both a placeholder and an argument in the same position.
std::string HMACKey::String() const {
  return base::Sprintf(
      "{AccessID:%s Etag:%s ID:%s ProjectID:%s ServiceAccountEmail:%s CreatedTime:%s UpdatedTime:%s State:%s}",
      AccessID, Etag, ID, ProjectID, ServiceAccountEmail, walltime::FormatRFC3339Nano(CreatedTime),
      walltime::FormatRFC3339Nano(UpdatedTime), State);
}

// The creation time must parse for every caller, while the update time is negotiable through the
// flag. Create and list pass true, get and update pass false through metadataKey. Nothing is
// returned half filled: `out` is built only after the checks have passed.
base::Result<HMACKey> toHMACKeyFromRaw(const raw::HmacKey& key, bool allowMissingUpdated) {
  if (!key.Metadata) return base::Fail(base::Errorf("field Metadata cannot be nil"));
  const raw::HmacKeyMetadata& md = *key.Metadata;
  base::Result<Time> created = walltime::ParseRFC3339(md.TimeCreated);
  if (!created) return base::Fail(base::Errorf("field CreatedTime: %w", created.error()));
  Time updated{};
  // With the flag set, whatever stops the time from parsing leaves `updated` zero, so callers test
  // UpdatedTime.IsZero() before relying on it.
  if (base::Result<Time> u = walltime::ParseRFC3339(md.Updated)) {
    updated = *u;
  } else if (!allowMissingUpdated) {
    return base::Fail(base::Errorf("field UpdatedTime: %w", u.error()));
  }
  HMACKey out;
  out.Secret = key.Secret;
  out.AccessID = md.AccessId;
  out.Etag = md.Etag;
  out.ID = md.Id;
  out.ProjectID = md.ProjectId;
  out.ServiceAccountEmail = md.ServiceAccountEmail;
  out.State = md.State;
  out.CreatedTime = *created;
  out.UpdatedTime = updated;
  return out;
}

iam::Policy iamFromStoragePolicy(const raw::Policy& rp) {
  iam::Policy p;
  p.version = static_cast<std::int32_t>(rp.Version);
  for (const raw::PolicyBindings& b : rp.Bindings) {
    // The reference is good only until the next emplace_back, which may move the vector's
    // elements, so it is used within this iteration alone.
    iam::Binding& nb = p.bindings.emplace_back();
    nb.role = b.Role;
    nb.members = b.Members;
    // Presence is carried over, not just content: a binding without a condition keeps an empty
    // optional, so it does not turn into a binding with a blank condition on a later write.
    if (b.Condition) {
      nb.condition = iam::Expr{.expression = b.Condition->Expression,
                               .title = b.Condition->Title,
                               .description = b.Condition->Description,
                               .location = b.Condition->Location};
    }
  }
  // The etag changes type, from text to bytes, but not content. "CAE=" becomes the four bytes C,
  // A, E, =; no base64 decoding happens here, and iamToStoragePolicy copies the same bytes back,
  // so the value survives a read-modify-write.
  p.etag.assign(rp.Etag.begin(), rp.Etag.end());
  return p;
}

raw::Policy iamToStoragePolicy(const iam::Policy& ip) {
  raw::Policy rp;
  for (const iam::Binding& b : ip.bindings) {
    raw::PolicyBindings& nb = rp.Bindings.emplace_back();
    nb.Role = b.role;
    nb.Members = b.members;
    if (b.condition) {
      // Designated initializers must follow the declaration order of the struct, which differs
      // between raw::Expr and iam::Expr. Matching is by name, so the order here does not mix up
      // the fields.
      nb.Condition = raw::Expr{.Description = b.condition->description,
                               .Expression = b.condition->expression,
                               .Location = b.condition->location,
                               .Title = b.condition->title};
    }
  }
  rp.Etag.assign(ip.etag.begin(), ip.etag.end());
  rp.Version = ip.version;
  return rp;
}

// nextFunc_ must run first: it refills the buffer when the unread count reaches zero, and success
// means that hmacKeys_[index_] exists. On an error `out` is left untouched and the index stays
// put. The key is moved out, so a buffer slot is read once.
base::Error HMACKeysIterator::Next(HMACKey& out) {
  if (base::Error err = nextFunc_()) return err;
  out = std::move(hmacKeys_[index_]);
  ++index_;
  return {};
}

// ---- Service account ----

base::Result<std::string> httpStorageClient::GetServiceAccount(const base::ContextPtr& ctx, std::string_view project,
                                                               std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ProjectsServiceAccountGet(raw, std::string(project));
  raw::ServiceAccount answer;
  if (base::Error err = send(ctx, s, call, raw::Into(answer))) return base::Fail(err);
  return answer.EmailAddress;
}

// ---- IAM policies ----

base::Result<iam::Policy> httpStorageClient::GetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                                          std::int32_t version,
                                                          std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::BucketsGetIamPolicy(raw, std::string(bucket));
  // Sent even when `version` is 0, so the caller's value always reaches the service.
  call.IntParam("optionsRequestedPolicyVersion", version);
  setUserProject(call, s);
  raw::Policy answer;
  if (base::Error err = send(ctx, s, call, raw::Into(answer))) return base::Fail(err);
  return iamFromStoragePolicy(answer);
}

base::Error httpStorageClient::SetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                            const iam::Policy& policy, std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  // Building this call can fail, unlike the read calls above, because it carries a body. A failure
  // returns before anything is sent.
  base::Result<raw::Call> call = raw::BucketsSetIamPolicy(raw, std::string(bucket), iamToStoragePolicy(policy));
  if (!call) return call.error();
  setUserProject(*call, s);
  // With no target the answer body isn't decoded, so the stored policy's new etag is not reported.
  // A caller that wants to write again reads the policy first.
  return send(ctx, s, *call);
}

base::Result<std::vector<std::string>> httpStorageClient::TestIamPermissions(
    const base::ContextPtr& ctx, std::string_view bucket, const std::vector<std::string>& permissions,
    std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::BucketsTestIamPermissions(raw, std::string(bucket), permissions);
  setUserProject(call, s);
  raw::TestIamPermissionsResponse answer;
  if (base::Error err = send(ctx, s, call, raw::Into(answer))) return base::Fail(err);
  // These are the permissions the service granted, a subset of those asked for. An ungranted
  // permission is simply absent and is not an error.
  return answer.Permissions;
}

// ---- HMAC keys ----

base::Result<HMACKey> httpStorageClient::GetHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                                    std::string_view accessID,
                                                    std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ProjectsHmacKeysGet(raw, std::string(project), std::string(accessID));
  setUserProject(call, s);
  raw::HmacKeyMetadata answer;
  if (base::Error err = send(ctx, s, call, raw::Into(answer))) return base::Fail(err);
  return metadataKey(answer);
}

// Sends nothing itself and so can't fail here; request and conversion errors surface from Next.
// The context passed in is kept and governs the later page fetches.
std::unique_ptr<HMACKeysIterator> httpStorageClient::ListHMACKeys(const base::ContextPtr& ctx,
                                                                  std::string_view project,
                                                                  std::string_view serviceAccountEmail,
                                                                  bool showDeletedKeys,
                                                                  std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  std::unique_ptr<HMACKeysIterator> it(new HMACKeysIterator());
  it->ctx_ = ctx;
  it->raw_ = raw;
  it->projectID_ = std::string(project);
  it->retry_ = s.retry;
  // The closures live inside the iterator, so they hold a plain pointer to it; an owning one would
  // form a cycle. The iterator sits on the heap, so moving the unique_ptr does not change its
  // address.
  HMACKeysIterator* self = it.get();
  // Settings and email are captured by value because the views and options the caller passed may
  // be gone by the time a page is fetched.
  auto fetch = [self, s, email = std::string(serviceAccountEmail), showDeletedKeys](
                   int pageSize, std::string_view pageToken) -> base::Result<std::string> {
    raw::Call call = raw::ProjectsHmacKeysList(self->raw_, self->projectID_);
    // An empty token marks the first page, and a page size of 0 leaves the size to the service.
    // Both are left off rather than sent blank.
    if (!pageToken.empty()) call.Param("pageToken", pageToken);
    if (pageSize > 0) call.IntParam("maxResults", std::int64_t{pageSize});
    if (showDeletedKeys) call.BoolParam("showDeletedKeys", true);
    setUserProject(call, s);
    if (!email.empty()) call.Param("serviceAccountEmail", email);
    raw::HmacKeysMetadata answer;
    if (base::Error err = run(
            self->ctx_, [&](const base::ContextPtr& actx) { return call.Context(actx).Do(raw::Into(answer)); },
            self->retry_.get(), s.idempotent)) {
      return base::Fail(err);
    }
    for (const raw::HmacKeyMetadata& md : answer.Items) {
      raw::HmacKey key;
      key.Metadata = md;
      base::Result<HMACKey> k = toHMACKeyFromRaw(key, true);
      // One unreadable key fails the whole page. Entries already appended from it are not handed
      // out by this call, as Next returns the error before it looks at the buffer.
      if (!k) return base::Fail(k.error());
      self->hmacKeys_.push_back(std::move(*k));
    }
    return answer.NextPageToken;
  };
  std::tie(it->pageInfo_, it->nextFunc_) = transport::iterator::NewPageInfo(
      fetch, [self] { return self->hmacKeys_.size() - self->index_; },
      [self] {
        // The two must be reset together. The unread count is size minus index in unsigned
        // arithmetic, so an empty buffer with index 2 would wrap to a huge number instead of 0.
        self->hmacKeys_.clear();
        self->index_ = 0;
      });
  return it;
}

// The account email is accepted but ignored; project and access ID alone pick the key. The etag
// and state from `au` make up the request body.
base::Result<HMACKey> httpStorageClient::UpdateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                                       std::string_view /*serviceAccountEmail*/,
                                                       std::string_view accessID, const HMACKeyAttrsToUpdate& au,
                                                       std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::HmacKeyMetadata body;
  body.Etag = au.Etag;
  body.State = au.State;
  base::Result<raw::Call> call = raw::ProjectsHmacKeysUpdate(raw, std::string(project), std::string(accessID), body);
  if (!call) return base::Fail(call.error());
  setUserProject(*call, s);
  raw::HmacKeyMetadata answer;
  if (base::Error err = send(ctx, s, *call, raw::Into(answer))) return base::Fail(err);
  return metadataKey(answer);
}

base::Result<HMACKey> httpStorageClient::CreateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                                       std::string_view serviceAccountEmail,
                                                       std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ProjectsHmacKeysCreate(raw, std::string(project), serviceAccountEmail);
  setUserProject(call, s);
  raw::HmacKey answer;
  if (base::Error err = send(ctx, s, call, raw::Into(answer))) return base::Fail(err);
  // The full answer is converted here, not just its metadata, because this is where Secret
  // arrives. Get, update and list build their keys from metadata alone and leave it empty, so the
  // caller must keep it from this result.
  return toHMACKeyFromRaw(answer, true);
}

base::Error httpStorageClient::DeleteHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                             std::string_view accessID, std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ProjectsHmacKeysDelete(raw, std::string(project), std::string(accessID));
  setUserProject(call, s);
  return send(ctx, s, call);
}

// ---- Notifications ----

namespace {

// "//<messaging host>/projects/<project>/topics/<topic>", anchored at the start.
const RE2& topicPattern() {
  // Compiled once, on first use, with the messaging host of that moment; it is never freed, so it
  // stays usable during program exit. QuoteMeta keeps the host's dots literal. There is no anchor
  // at the end: ".../projects/p2/topics/t2/extra" gives "p2" and "t2".
  static const RE2* const re = new RE2("^//" + RE2::QuoteMeta(deployment::Get().messaging_host) +
                                       "/projects/([^/]+)/topics/([^/]+)");
  return *re;
}

}  // namespace

raw::Notification toRawNotification(const Notification& n) {
  raw::Notification rn;
  rn.Id = n.ID;
  rn.Topic = "//" + deployment::Get().messaging_host + "/projects/" + n.TopicProjectID + "/topics/" + n.TopicID;
  rn.EventTypes = n.EventTypes;
  rn.ObjectNamePrefix = n.ObjectNamePrefix;
  rn.CustomAttributes = n.CustomAttributes;
  rn.PayloadFormat = n.PayloadFormat;
  return rn;
}

Notification toNotification(const raw::Notification& rn) {
  Notification n;
  n.ID = rn.Id;
  n.EventTypes = rn.EventTypes;
  n.ObjectNamePrefix = rn.ObjectNamePrefix;
  n.CustomAttributes = rn.CustomAttributes;
  n.PayloadFormat = rn.PayloadFormat;
  // Both fields are overwritten on a mismatch, so a caller never sees one real part beside a "?".
  if (!RE2::PartialMatch(rn.Topic, topicPattern(), &n.TopicProjectID, &n.TopicID)) {
    n.TopicProjectID = "?";
    n.TopicID = "?";
  }
  return n;
}

base::Result<std::map<std::string, Notification>> httpStorageClient::ListNotifications(
    const base::ContextPtr& ctx, std::string_view bucket, std::span<const storageOptionPtr> opts) {
  const base::ContextPtr sctx = trace::StartSpan(ctx, spanName("httpStorageClient.ListNotifications"));
  // `err` and `out` live outside the inner block so that every outcome reaches the single EndSpan
  // below. An early return inside the block would leave the span open.
  base::Error err;
  std::map<std::string, Notification> out;
  {
    const settings s = *callSettings(&settings_, opts);
    raw::Call call = raw::NotificationsList(raw, std::string(bucket));
    setUserProject(call, s);
    raw::Notifications answer;
    // Calls run directly instead of send because listing is passed as idempotent whatever the
    // settings say.
    err = run(
        sctx, [&](const base::ContextPtr& actx) { return call.Context(actx).Do(raw::Into(answer)); },
        s.retry.get(), true);
    // A later entry with the same id replaces an earlier one.
    if (!err) {
      for (const raw::Notification& rn : answer.Items) out[rn.Id] = toNotification(rn);
    }
  }
  trace::EndSpan(sctx, err);
  if (err) return base::Fail(err);
  return out;
}

base::Result<Notification> httpStorageClient::CreateNotification(const base::ContextPtr& ctx,
                                                                 std::string_view bucket, const Notification& n,
                                                                 std::span<const storageOptionPtr> opts) {
  const base::ContextPtr sctx = trace::StartSpan(ctx, spanName("httpStorageClient.CreateNotification"));
  base::Error err;
  Notification out;
  {
    const settings s = *callSettings(&settings_, opts);
    base::Result<raw::Call> call = raw::NotificationsInsert(raw, std::string(bucket), toRawNotification(n));
    if (!call) {
      // A failure to build the request is recorded rather than returned, so the span still ends
      // and carries the error.
      err = call.error();
    } else {
      setUserProject(*call, s);
      raw::Notification answer;
      err = send(sctx, s, *call, raw::Into(answer));
      // The result comes from the service's answer, not from `n`, which is how the assigned ID
      // reaches the caller.
      if (!err) out = toNotification(answer);
    }
  }
  trace::EndSpan(sctx, err);
  if (err) return base::Fail(err);
  return out;
}

base::Error httpStorageClient::DeleteNotification(const base::ContextPtr& ctx, std::string_view bucket,
                                                  std::string_view id, std::span<const storageOptionPtr> opts) {
  const base::ContextPtr sctx = trace::StartSpan(ctx, spanName("httpStorageClient.DeleteNotification"));
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::NotificationsDelete(raw, std::string(bucket), std::string(id));
  setUserProject(call, s);
  // The span's context is the one sent, so work done for the request can attach to this span. The
  // error is kept in a variable because the span must end before returning.
  base::Error err = send(sctx, s, call);
  trace::EndSpan(sctx, err);
  return err;
}

}  // namespace cloud::storage
