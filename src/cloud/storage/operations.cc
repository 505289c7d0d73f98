// The bucket, object and access-list rows of the operations table over the JSON API.
#include <utility>

#include "cloud/storage/http_client.h"
#include "cloud/storage/internal/reader.h"
#include "cloud/storage/raw/call.h"
#include "cloud/storage/storage.h"
#include "cloud/transport/halvaneapi/error.h"

namespace cloud::storage {
namespace {

// The error that stands for a 404 answer of a row.
enum class Missing { None, Bucket, Object };

// Only a service error with code 404 is replaced, and then the service's message is lost to the
// caller. An absent error, an error of another type or another code comes back as it was.
base::Error substituteMissing(base::Error err, Missing missing) {
  if (!err || missing == Missing::None) return err;
  const auto* api = base::As<transport::halvaneapi::Error>(err);
  if (api == nullptr || api->Code != 404) return err;
  return missing == Missing::Bucket ? base::Error(kErrBucketNotExist) : base::Error(kErrObjectNotExist);
}

// Sends `call` under `s` (each attempt with its own context), decoding the answer with
// `target`, and puts the row's missing-thing error in place of a 404.
base::Error send(const base::ContextPtr& ctx, const settings& s, raw::Call& call, bool idempotent, Missing missing,
                 const raw::AnswerTarget& target = nullptr) {
  // The 404 is replaced only after run has returned, so the attempts themselves report the
  // service's own error to it. `call` is reused by the attempts, hence the fresh context set on it
  // each time.
  base::Error err = run(
      ctx, [&](const base::ContextPtr& actx) { return call.Context(actx).Do(target); }, s.retry.get(), idempotent);
  return substituteMissing(std::move(err), missing);
}

// Without a user project no parameter is added, rather than an empty one.
void setUserProject(raw::Call& call, const settings& s) {
  if (!s.userProject.empty()) call.UserProject(s.userProject);
}

// The pointer leads into the caller's optional and is valid only while that lives; null means no
// conditions.
const Conditions* ptr(const std::optional<Conditions>& c) { return c ? &*c : nullptr; }

// The view borrows the key's bytes, so the parameters must outlive its use. No key and an empty
// key stay distinct.
std::optional<base::ByteView> keyView(const std::optional<base::Bytes>& key) {
  if (!key) return std::nullopt;
  return base::ByteView(*key);
}

// The access-list form shared by the nine access-list rows.
void configureACLCall(raw::Call& call, const base::ContextPtr& ctx, const settings& s) {
  // send sets the context again for each attempt.
  call.Context(ctx);
  setUserProject(call, s);
}

// `objectItems` chooses the type of the answer. Object lists and default object lists share one
// form, while a bucket's own list has another. The caller states whether the call is idempotent,
// and a 404 keeps the service's error.
base::Result<std::vector<ACLRule>> listACL(const base::ContextPtr& ctx, const settings& s, raw::Call call,
                                           bool idempotent, bool objectItems) {
  configureACLCall(call, ctx, s);
  std::vector<ACLRule> rules;
  if (objectItems) {
    raw::ObjectAccessControls answer;
    if (base::Error err = send(ctx, s, call, idempotent, Missing::None, raw::Into(answer))) return base::Fail(err);
    rules = toObjectACLRules(answer.Items);
  } else {
    raw::BucketAccessControls answer;
    if (base::Error err = send(ctx, s, call, idempotent, Missing::None, raw::Into(answer))) return base::Fail(err);
    rules = toBucketACLRules(answer.Items);
  }
  return rules;
}

// A compose source entry as a request that takes preconditions: it carries only a generation
// and an if-generation-match condition.
class composeSource final : public ConditionedRequest {
 public:
  // Holds a reference to the entry, which must stay in place while conditions are being applied.
  explicit composeSource(raw::ComposeRequestSourceObjects& entry) : entry_(entry) {}
  ConditionedRequestKind kind() const override { return ConditionedRequestKind::ComposeSource; }
  // Lets applyConds, which otherwise fills in a call, write into one source of a compose body.
  // Setters other than these two leave the entry unchanged.
  void setCondition(CondSetter setter, std::int64_t value) override {
    if (setter == CondSetter::Generation) {
      entry_.Generation = value;
    } else if (setter == CondSetter::IfGenerationMatch) {
      // The preconditions object is created on first need, so a source without a generation match
      // carries none.
      if (!entry_.ObjectPreconditions) entry_.ObjectPreconditions.emplace();
      entry_.ObjectPreconditions->IfGenerationMatch = value;
    }
  }

 private:
  raw::ComposeRequestSourceObjects& entry_;
};

base::Result<ObjectAttrs> objectAnswer(const base::ContextPtr& ctx, const settings& s, raw::Call& call,
                                       Missing missing) {
  raw::Object answer;
  if (base::Error err = send(ctx, s, call, s.idempotent, missing, raw::Into(answer))) return base::Fail(err);
  // newObject returns nothing only for a null pointer, so this dereference cannot meet an empty
  // optional.
  return *newObject(&answer);
}

// Like objectAnswer, except that turning a bucket into attributes can fail. That error is returned
// as it is, outside the attempts, and so is not retried.
base::Result<BucketAttrs> bucketAnswer(const base::ContextPtr& ctx, const settings& s, raw::Call& call,
                                       Missing missing) {
  raw::Bucket answer;
  if (base::Error err = send(ctx, s, call, s.idempotent, missing, raw::Into(answer))) return base::Fail(err);
  base::Result<std::optional<BucketAttrs>> a = newBucket(&answer);
  if (!a) return base::Fail(a.error());
  // The first star opens the Result and the second the optional inside it; the line relies on
  // newBucket giving a value for a non-null bucket.
  return std::move(**a);
}

}  // namespace

// ---- Buckets ----

base::Result<BucketAttrs> httpStorageClient::CreateBucket(const base::ContextPtr& ctx, std::string_view project,
                                                          std::string_view bucket, const BucketAttrs* attrs,
                                                          std::optional<bool> enableObjectRetention,
                                                          std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Bucket body = attrs ? toRawBucket(*attrs) : raw::Bucket{};
  // The `bucket` argument overrides any name that came from the attributes.
  body.Name = std::string(bucket);
  // A location is filled in only for a body that has lifecycle rules but names no location;
  // otherwise an empty location stays empty.
  if (body.Location.empty() && body.Lifecycle) body.Location = "US";
  base::Result<raw::Call> call = raw::BucketsInsert(raw, project, body);
  if (!call) return base::Fail(call.error());
  // Predefined access lists are query parameters of the call, not part of the body, so they are
  // added once the call exists.
  if (attrs && !attrs->PredefinedACL.empty()) call->Param("predefinedAcl", attrs->PredefinedACL);
  if (attrs && !attrs->PredefinedDefaultObjectACL.empty()) {
    call->Param("predefinedDefaultObjectAcl", attrs->PredefinedDefaultObjectACL);
  }
  // Unset sends nothing, while an explicit false is sent as false.
  if (enableObjectRetention) call->BoolParam("enableObjectRetention", *enableObjectRetention);
  // The answer is converted inside the attempt, so that a conversion error is the attempt's.
  std::optional<BucketAttrs> result;
  // run is called directly here because send would convert the answer only after the last attempt.
  // The lambda captures by reference, which is sound as run uses it before the function returns.
  // `result` is filled only by an attempt that ends without an error.
  base::Error err = run(
      ctx,
      [&](const base::ContextPtr& actx) -> base::Error {
        raw::Bucket answer;
        if (base::Error e = call->Context(actx).Do(raw::Into(answer))) return e;
        base::Result<std::optional<BucketAttrs>> a = newBucket(&answer);
        if (!a) return a.error();
        result = std::move(**a);
        return {};
      },
      s.retry.get(), s.idempotent);
  if (err) return base::Fail(err);
  // Reached only without an error, which means that an attempt has filled `result`.
  return std::move(*result);
}

std::unique_ptr<BucketIterator> httpStorageClient::ListBuckets(const base::ContextPtr& ctx, std::string_view project,
                                                               std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  std::unique_ptr<BucketIterator> it(new BucketIterator());
  it->ctx_ = ctx;
  it->projectID_ = std::string(project);
  // The closures keep a plain pointer to the iterator. Moving the unique_ptr leaves the heap
  // object where it is, but moving or copying the iterator itself would leave them pointing at the
  // old one.
  BucketIterator* self = it.get();
  // Settings and service are captured by value because the closure runs long after this method has
  // returned.
  auto fetch = [self, s, svc = raw](int pageSize, std::string_view pageToken) -> base::Result<std::string> {
    raw::Call call = raw::BucketsList(svc, self->projectID_);
    // The prefix is read from the iterator at each fetch, so it must not change between pages, or
    // the page token would be used with a different query.
    call.Param("projection", "full").Param("prefix", self->Prefix).Param("pageToken", pageToken);
    // A page size of zero or less sends no limit and leaves the choice to the service.
    if (pageSize > 0) call.IntParam("maxResults", std::int64_t{pageSize});
    raw::Buckets answer;
    if (base::Error err = send(self->ctx_, s, call, s.idempotent, Missing::None, raw::Into(answer))) {
      return base::Fail(err);
    }
    for (const raw::Bucket& item : answer.Items) {
      base::Result<std::optional<BucketAttrs>> a = newBucket(&item);
      // One bucket that cannot be converted fails the fetch, and no next token is returned.
      if (!a) return base::Fail(a.error());
      self->buckets_.push_back(std::move(**a));
    }
    return answer.NextPageToken;
  };
  // The pager gets three functions: one that appends a page to the buffer and returns the next
  // token, one that counts the waiting items and one that empties the buffer. They must all work
  // on the same buffer that Next takes from.
  std::tie(it->pageInfo_, it->nextFunc_) = transport::iterator::NewPageInfo(
      fetch, [self] { return self->buckets_.size(); }, [self] { self->buckets_.clear(); });
  return it;
}

// nextFunc_ fetches a page when needed and also reports the end of the listing as an error, in
// which case `out` is untouched.
base::Error BucketIterator::Next(BucketAttrs& out) {
  if (base::Error err = nextFunc_()) return err;
  // front() needs a non-empty buffer, so success of nextFunc_ must mean that at least one item is
  // waiting.
  out = std::move(buckets_.front());
  // Erasing the item lowers the count that the pager sees. It also shifts the remaining items, so
  // its cost grows with the page length.
  buckets_.erase(buckets_.begin());
  return {};
}

base::Error httpStorageClient::DeleteBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                            const BucketConditions* conds, std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::BucketsDelete(raw, std::string(bucket));
  raw::CallConditions cc(call, ConditionedRequestKind::BucketDelete);
  // Conditions are applied before anything is sent, so one that does not fit this request ends the
  // method without a network call.
  if (base::Error err = applyBucketConds("httpStorageClient.DeleteBucket", conds, cc)) return err;
  setUserProject(call, s);
  // A missing bucket gives the service's own 404 here, not kErrBucketNotExist as in GetBucket.
  return send(ctx, s, call, s.idempotent, Missing::None);
}

base::Result<BucketAttrs> httpStorageClient::GetBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                                       const BucketConditions* conds,
                                                       std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::BucketsGet(raw, std::string(bucket));
  // The full projection asks the service to include access lists, which it would otherwise leave
  // out.
  call.Param("projection", "full");
  raw::CallConditions cc(call, ConditionedRequestKind::BucketGet);
  if (base::Error err = applyBucketConds("httpStorageClient.GetBucket", conds, cc)) return base::Fail(err);
  setUserProject(call, s);
  // With Missing::Bucket a 404 becomes kErrBucketNotExist, which callers can test for.
  return bucketAnswer(ctx, s, call, Missing::Bucket);
}

base::Result<BucketAttrs> httpStorageClient::UpdateBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                                          const BucketAttrsToUpdate& uattrs,
                                                          const BucketConditions* conds,
                                                          std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  // Building a call with a body can fail, so the builder returns a Result; nothing may be set on
  // the call before that check.
  base::Result<raw::Call> call = raw::BucketsPatch(raw, std::string(bucket), toRawBucket(uattrs));
  if (!call) return base::Fail(call.error());
  call->Param("projection", "full");
  if (!uattrs.PredefinedACL.empty()) call->Param("predefinedAcl", uattrs.PredefinedACL);
  if (!uattrs.PredefinedDefaultObjectACL.empty()) {
    call->Param("predefinedDefaultObjectAcl", uattrs.PredefinedDefaultObjectACL);
  }
  raw::CallConditions cc(*call, ConditionedRequestKind::BucketPatch);
  if (base::Error err = applyBucketConds("httpStorageClient.UpdateBucket", conds, cc)) return base::Fail(err);
  setUserProject(*call, s);
  // A 404 is passed on unchanged, in contrast to GetBucket.
  return bucketAnswer(ctx, s, *call, Missing::None);
}

base::Error httpStorageClient::LockBucketRetentionPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                                         const BucketConditions* conds,
                                                         std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  // The metageneration is an argument of the request itself, so no CallConditions are used;
  // without conditions 0 is passed.
  raw::Call call = raw::BucketsLockRetentionPolicy(raw, std::string(bucket), conds ? conds->MetagenerationMatch : 0);
  return send(ctx, s, call, s.idempotent, Missing::None);
}

// ---- Objects ----

std::unique_ptr<ObjectIterator> httpStorageClient::ListObjects(const base::ContextPtr& ctx, std::string_view bucket,
                                                               const Query* q,
                                                               std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  std::unique_ptr<ObjectIterator> it(new ObjectIterator());
  it->ctx_ = ctx;
  // The query is copied, so the caller's may go away or change while the listing runs. A null
  // query lists with the defaults.
  if (q) it->query_ = *q;
  ObjectIterator* self = it.get();
  // The bucket name is copied into the closure because the view may be dangling by the time a page
  // is fetched. As in ListBuckets, `self` requires that the iterator stays at its address.
  auto fetch = [self, s, svc = raw, b = std::string(bucket)](int pageSize,
                                                             std::string_view pageToken) -> base::Result<std::string> {
    const Query& query = self->query_;
    raw::Call call = raw::ObjectsList(svc, b);
    if (query.SoftDeleted) call.BoolParam("softDeleted", true);
    std::string projection;
    // String(Projection) is not used here because it gives an empty text for Default, while a
    // listing treats Default as full.
    if (query.Projection == Projection::Default || query.Projection == Projection::Full) projection = "full";
    else if (query.Projection == Projection::NoACL) projection = "noAcl";
    call.Param("projection", projection)
        .Param("delimiter", query.Delimiter)
        .Param("prefix", query.Prefix)
        .Param("startOffset", query.StartOffset)
        .Param("endOffset", query.EndOffset)
        .BoolParam("versions", query.Versions)
        .BoolParam("includeTrailingDelimiter", query.IncludeTrailingDelimiter);
    // A field selection hides everything it does not name, the page token included. Without the
    // added name the listing would seem to end after its first page. Selecting Name and Size sends
    // "nextPageToken,prefixes,items(name,size)".
    if (std::string fields = toFieldSelection(&query); !fields.empty()) {
      call.Param("fields", "nextPageToken," + fields);
    }
    call.Param("pageToken", pageToken);
    setUserProject(call, s);
    if (pageSize > 0) call.IntParam("maxResults", std::int64_t{pageSize});
    raw::Objects answer;
    // A 404 to a listing is reported as a missing bucket.
    if (base::Error err = send(self->ctx_, s, call, s.idempotent, Missing::Bucket, raw::Into(answer))) {
      return base::Fail(err);
    }
    // Within a page the objects come first and the prefixes after them, so the combined sequence
    // is not sorted by name.
    for (const raw::Object& item : answer.Items) self->items_.push_back(*newObject(&item));
    // A prefix entry has only Prefix set; its empty Name tells it apart from an object.
    for (const std::string& prefix : answer.Prefixes) self->items_.push_back(ObjectAttrs{.Prefix = prefix});
    return answer.NextPageToken;
  };
  std::tie(it->pageInfo_, it->nextFunc_) = transport::iterator::NewPageInfo(
      fetch, [self] { return self->items_.size(); }, [self] { self->items_.clear(); });
  return it;
}

// Works as BucketIterator::Next does: an error, the end included, leaves `out` alone, and success
// takes the first waiting item out of the buffer.
base::Error ObjectIterator::Next(ObjectAttrs& out) {
  if (base::Error err = nextFunc_()) return err;
  out = std::move(items_.front());
  items_.erase(items_.begin());
  return {};
}

base::Error httpStorageClient::DeleteObject(const base::ContextPtr& ctx, std::string_view bucket,
                                            std::string_view object, std::int64_t gen, const Conditions* conds,
                                            std::span<const storageOptionPtr> opts) {
  // Names are checked before settings are read or a call is built, so a bad name costs no request.
  if (base::Error err = CheckObjectNames(bucket, object)) return err;
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ObjectsDelete(raw, std::string(bucket), std::string(object));
  raw::CallConditions cc(call, ConditionedRequestKind::ObjectDelete);
  // The generation and the conditions go onto the call together; the first argument names the
  // operation.
  if (base::Error err = applyConds("Delete", gen, conds, cc)) return err;
  setUserProject(call, s);
  // Any 404 becomes kErrObjectNotExist, even when it is the bucket that does not exist.
  return send(ctx, s, call, s.idempotent, Missing::Object);
}

base::Result<ObjectAttrs> httpStorageClient::GetObject(const base::ContextPtr& ctx, const getObjectParams& params,
                                                       std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(params.bucket, params.object)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ObjectsGet(raw, params.bucket, params.object);
  call.Param("projection", "full");
  raw::CallConditions cc(call, ConditionedRequestKind::ObjectGet);
  if (base::Error err = applyConds("Attrs", params.gen, ptr(params.conds), cc)) return base::Fail(err);
  setUserProject(call, s);
  // The last argument is false for the object's own key; RewriteObject passes true for the key of
  // its source. Without a key, keyView gives nullopt.
  if (base::Error err = setEncryptionHeaders(call.Header(), keyView(params.encryptionKey), false)) {
    return base::Fail(err);
  }
  // Sent only when asked for, so an ordinary read does not mention soft deletion.
  if (params.softDeleted) call.BoolParam("softDeleted", true);
  return objectAnswer(ctx, s, call, Missing::Object);
}

base::Result<ObjectAttrs> httpStorageClient::UpdateObject(const base::ContextPtr& ctx,
                                                          const updateObjectParams& params,
                                                          std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(params.bucket, params.object)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  // The body carries the forced and null fields that toRawObjectUpdate worked out, so an attribute
  // absent from `uattrs` is not changed.
  base::Result<raw::Call> call =
      raw::ObjectsPatch(raw, params.bucket, params.object, toRawObjectUpdate(params.uattrs, params.bucket));
  if (!call) return base::Fail(call.error());
  call->Param("projection", "full");
  // toRawObjectUpdate leaves this list out of the body, so it has to be added here.
  if (!params.uattrs.PredefinedACL.empty()) call->Param("predefinedAcl", params.uattrs.PredefinedACL);
  raw::CallConditions cc(*call, ConditionedRequestKind::ObjectPatch);
  if (base::Error err = applyConds("Update", params.gen, ptr(params.conds), cc)) return base::Fail(err);
  setUserProject(*call, s);
  if (base::Error err = setEncryptionHeaders(call->Header(), keyView(params.encryptionKey), false)) {
    return base::Fail(err);
  }
  // The optional separates "not stated" from an explicit false, which is sent.
  if (params.overrideRetention) call->BoolParam("overrideUnlockedRetention", *params.overrideRetention);
  return objectAnswer(ctx, s, *call, Missing::Object);
}

base::Result<ObjectAttrs> httpStorageClient::RestoreObject(const base::ContextPtr& ctx,
                                                           const restoreObjectParams& params,
                                                           std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(params.bucket, params.object)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  // The generation to restore is part of the request itself, which is why applyConds below gets -1
  // instead of a generation.
  raw::Call call = raw::ObjectsRestore(raw, params.bucket, params.object, params.gen);
  if (params.copySourceACL) call.BoolParam("copySourceAcl", true);
  raw::CallConditions cc(call, ConditionedRequestKind::ObjectRestore);
  if (base::Error err = applyConds("RestoreObject", -1, ptr(params.conds), cc)) return base::Fail(err);
  setUserProject(call, s);
  if (base::Error err = setEncryptionHeaders(call.Header(), keyView(params.encryptionKey), false)) {
    return base::Fail(err);
  }
  return objectAnswer(ctx, s, call, Missing::Object);
}

base::Result<ObjectAttrs> httpStorageClient::MoveObject(const base::ContextPtr& ctx, const moveObjectParams& params,
                                                        std::span<const storageOptionPtr> opts) {
  // Both names live in the same bucket and are checked in turn, the source first; the first fault
  // is returned.
  for (const std::string& name : {params.srcObject, params.dstObject}) {
    if (base::Error err = CheckObjectNames(params.bucket, name)) return base::Fail(err);
  }
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ObjectsMove(raw, params.bucket, params.srcObject, params.dstObject);
  raw::CallConditions cc(call, ConditionedRequestKind::ObjectMove);
  // One call carries two sets of conditions. applyConds sets those of the destination and
  // applySourceConds those of the source, so swapping the arguments would guard the wrong object.
  if (base::Error err = applyConds("MoveObjectDestination", -1, ptr(params.dstConds), cc)) return base::Fail(err);
  if (base::Error err = applySourceConds("MoveObjectSource", -1, ptr(params.srcConds), cc)) return base::Fail(err);
  setUserProject(call, s);
  if (base::Error err = setEncryptionHeaders(call.Header(), keyView(params.encryptionKey), false)) {
    return base::Fail(err);
  }
  return objectAnswer(ctx, s, call, Missing::Object);
}

base::Result<ObjectAttrs> httpStorageClient::ComposeObject(const base::ContextPtr& ctx,
                                                           const composeObjectRequest& req,
                                                           std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(req.dstBucket, req.dstObject.name)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  raw::ComposeRequest body;
  body.Destination = toRawObject(req.dstObject.attrs, req.dstBucket);
  // toRawObject does not copy the checksum, so it is added here. A separate flag is needed because
  // 0 is also a possible checksum and cannot stand for "none".
  if (req.sendCRC32C) body.Destination->Crc32c = internal::encodeUint32(req.dstObject.attrs.CRC32C);
  // The order of the sources is kept, since it decides the order in which their contents are
  // joined.
  for (const sourceObject& src : req.srcs) {
    // The reference and the adapter around it are used only within this pass; the next
    // emplace_back may move the entries.
    raw::ComposeRequestSourceObjects& entry = body.SourceObjects.emplace_back();
    entry.Name = src.name;
    composeSource cs(entry);
    if (base::Error err = applyConds("ComposeFrom source", src.gen, ptr(src.conds), cs)) return base::Fail(err);
  }
  // The body is handed over here, so the sources and their conditions must be complete by now.
  base::Result<raw::Call> call = raw::ObjectsCompose(raw, req.dstBucket, req.dstObject.name, body);
  if (!call) return base::Fail(call.error());
  if (!req.predefinedACL.empty()) call->Param("destinationPredefinedAcl", req.predefinedACL);
  raw::CallConditions cc(*call, ConditionedRequestKind::ObjectCompose);
  // Conditions on the destination go onto the call itself, unlike those of the sources, which sit
  // in the body. -1 is passed because no destination generation is given.
  if (base::Error err = applyConds("ComposeFrom destination", -1, ptr(req.dstObject.conds), cc)) {
    return base::Fail(err);
  }
  setUserProject(*call, s);
  if (base::Error err = setEncryptionHeaders(call->Header(), keyView(req.dstObject.encryptionKey), false)) {
    return base::Fail(err);
  }
  // A 404 may concern a source as well as the destination, so the service's own error is kept.
  return objectAnswer(ctx, s, *call, Missing::None);
}

base::Result<rewriteObjectResponse> httpStorageClient::RewriteObject(const base::ContextPtr& ctx,
                                                                     const rewriteObjectRequest& req,
                                                                     std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(req.srcObject.bucket, req.srcObject.name)) return base::Fail(err);
  if (base::Error err = CheckObjectNames(req.dstObject.bucket, req.dstObject.name)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  // The empty bucket keeps the bucket name out of the body; the call gets both buckets as
  // arguments.
  base::Result<raw::Call> call = raw::ObjectsRewrite(raw, req.srcObject.bucket, req.srcObject.name,
                                                     req.dstObject.bucket, req.dstObject.name,
                                                     toRawObject(req.dstObject.attrs, ""));
  if (!call) return base::Fail(call.error());
  call->Param("projection", "full");
  // A large copy may take several calls. The first has no token; each later one must carry the
  // token from the previous answer. This method makes one such step, and its caller repeats it
  // until `done`.
  if (!req.token.empty()) call->Param("rewriteToken", req.token);
  if (!req.dstObject.keyName.empty()) call->Param("destinationKmsKeyName", req.dstObject.keyName);
  if (!req.predefinedACL.empty()) call->Param("destinationPredefinedAcl", req.predefinedACL);
  raw::CallConditions cc(*call, ConditionedRequestKind::ObjectRewrite);
  if (base::Error err = applyConds("Copy destination", -1, ptr(req.dstObject.conds), cc)) return base::Fail(err);
  // Only the source has a generation to pin; the destination gets -1 above.
  if (base::Error err = applySourceConds("Copy source", req.srcObject.gen, ptr(req.srcObject.conds), cc)) {
    return base::Fail(err);
  }
  setUserProject(*call, s);
  if (base::Error err = setEncryptionHeaders(call->Header(), keyView(req.dstObject.encryptionKey), false)) {
    return base::Fail(err);
  }
  // Source and destination may use different keys. The `true` selects the headers for the source,
  // so the two calls do not overwrite each other.
  if (base::Error err = setEncryptionHeaders(call->Header(), keyView(req.srcObject.encryptionKey), true)) {
    return base::Fail(err);
  }
  // Zero means no limit of the caller's own, so the parameter is left out.
  if (req.maxBytesRewrittenPerCall != 0) call->IntParam("maxBytesRewrittenPerCall", req.maxBytesRewrittenPerCall);
  raw::RewriteResponse answer;
  if (base::Error err = send(ctx, s, *call, s.idempotent, Missing::None, raw::Into(answer))) return base::Fail(err);
  rewriteObjectResponse r;
  // The service sends the object only with the answer that finishes the copy; until then
  // `resource` stays empty.
  if (answer.Resource) r.resource = newObject(&*answer.Resource);
  r.done = answer.Done;
  // This is the total over all steps so far, not the amount of this call, so callers must not add
  // the values up.
  r.written = answer.TotalBytesRewritten;
  r.size = answer.ObjectSize;
  r.token = answer.RewriteToken;
  return r;
}

// ---- Access lists ----

base::Error httpStorageClient::DeleteDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                                      const ACLEntity& entity,
                                                      std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::DefaultObjectAccessControlsDelete(raw, std::string(bucket), entity);
  configureACLCall(call, ctx, s);
  // A 404 is not translated, as it may mean either the bucket or the entry.
  return send(ctx, s, call, s.idempotent, Missing::None);
}

base::Result<std::vector<ACLRule>> httpStorageClient::ListDefaultObjectACLs(const base::ContextPtr& ctx,
                                                                            std::string_view bucket,
                                                                            std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  // Listing only reads, so the call is marked idempotent whatever the settings say. The second
  // `true` picks the object form of the answer, which default object lists use.
  return listACL(ctx, s, raw::DefaultObjectAccessControlsList(raw, std::string(bucket)), true, true);
}

base::Error httpStorageClient::UpdateDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                                      const ACLEntity& entity, const ACLRole& role,
                                                      std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::ObjectAccessControl body;
  body.Bucket = std::string(bucket);
  // The entity is given both to the call and in the body, and the two must agree.
  body.Entity = entity;
  body.Role = role;
  base::Result<raw::Call> call = raw::DefaultObjectAccessControlsUpdate(raw, std::string(bucket), entity, body);
  if (!call) return call.error();
  // The call is configured only after the Result has been checked, since there is no call to
  // configure on failure.
  configureACLCall(*call, ctx, s);
  return send(ctx, s, *call, s.idempotent, Missing::None);
}

base::Error httpStorageClient::DeleteBucketACL(const base::ContextPtr& ctx, std::string_view bucket,
                                               const ACLEntity& entity, std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::BucketAccessControlsDelete(raw, std::string(bucket), entity);
  configureACLCall(call, ctx, s);
  return send(ctx, s, call, s.idempotent, Missing::None);
}

base::Result<std::vector<ACLRule>> httpStorageClient::ListBucketACLs(const base::ContextPtr& ctx,
                                                                     std::string_view bucket,
                                                                     std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  // The final `false` picks the bucket form of the answer; with `true` the items would be decoded
  // as object entries.
  return listACL(ctx, s, raw::BucketAccessControlsList(raw, std::string(bucket)), true, false);
}

base::Error httpStorageClient::UpdateBucketACL(const base::ContextPtr& ctx, std::string_view bucket,
                                               const ACLEntity& entity, const ACLRole& role,
                                               std::span<const storageOptionPtr> opts) {
  const settings s = *callSettings(&settings_, opts);
  raw::BucketAccessControl body;
  // Bucket lists have a body type of their own, unlike the two object kinds, which share
  // raw::ObjectAccessControl.
  body.Bucket = std::string(bucket);
  body.Entity = entity;
  body.Role = role;
  base::Result<raw::Call> call = raw::BucketAccessControlsUpdate(raw, std::string(bucket), entity, body);
  if (!call) return call.error();
  configureACLCall(*call, ctx, s);
  return send(ctx, s, *call, s.idempotent, Missing::None);
}

base::Error httpStorageClient::DeleteObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                               std::string_view object, const ACLEntity& entity,
                                               std::span<const storageOptionPtr> opts) {
  // Unlike the bucket methods, the object methods check the names first.
  if (base::Error err = CheckObjectNames(bucket, object)) return err;
  const settings s = *callSettings(&settings_, opts);
  raw::Call call = raw::ObjectAccessControlsDelete(raw, std::string(bucket), std::string(object), entity);
  configureACLCall(call, ctx, s);
  return send(ctx, s, call, s.idempotent, Missing::None);
}

base::Result<std::vector<ACLRule>> httpStorageClient::ListObjectACLs(const base::ContextPtr& ctx,
                                                                     std::string_view bucket,
                                                                     std::string_view object,
                                                                     std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(bucket, object)) return base::Fail(err);
  const settings s = *callSettings(&settings_, opts);
  // Here the settings decide whether the call is idempotent, whereas the two bucket-level listings
  // fix it to true.
  return listACL(ctx, s, raw::ObjectAccessControlsList(raw, std::string(bucket), std::string(object)),
                 s.idempotent, true);
}

base::Error httpStorageClient::UpdateObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                               std::string_view object, const ACLEntity& entity,
                                               const ACLRole& role, std::span<const storageOptionPtr> opts) {
  if (base::Error err = CheckObjectNames(bucket, object)) return err;
  const settings s = *callSettings(&settings_, opts);
  // The body names the bucket, entity and role but not the object, which is given to the call
  // alone.
  raw::ObjectAccessControl body;
  body.Bucket = std::string(bucket);
  body.Entity = entity;
  body.Role = role;
  base::Result<raw::Call> call =
      raw::ObjectAccessControlsUpdate(raw, std::string(bucket), std::string(object), entity, body);
  if (!call) return call.error();
  configureACLCall(*call, ctx, s);
  // The answer is not decoded, so the caller learns of success but does not get the stored rule
  // back.
  return send(ctx, s, *call, s.idempotent, Missing::None);
}

}  // namespace cloud::storage
