// The JSON API calls of the object-storage service: one Call per request, made by the builder of
// its method (below), sent once per attempt by the caller's retry loop.
//
// A call is a value built and run by one thread; it may be sent again after a failed attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reader.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/storage/conditions.h"
#include "cloud/storage/raw/raw.h"
#include "cloud/storage/raw/records.h"
#include "cloud/transport/gensupport/params.h"
#include "cloud/transport/gensupport/send.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"
#include "cloud/transport/halvaneapi/media.h"
#include "cloud/transport/halvaneapi/uritemplates/uritemplates.h"

namespace cloud::storage::raw {

// Reads the JSON value of an answer.
using AnswerTarget = std::function<base::Error(const platform::strictjson::Value&)>;

class Call {
 public:
  // A `method` request on `path` (a URI template relative to the service's base path, each
  // variable one path segment) with the variables `vars`.
  Call(std::shared_ptr<const Service> s, std::string method, std::string path,
       transport::halvaneapi::uritemplates::Values vars);

  Call& Param(std::string_view name, std::string_view value) {
    params_.Set(name, value);
    return *this;
  }
  Call& IntParam(std::string_view name, std::int64_t value) { return Param(name, std::to_string(value)); }
  Call& BoolParam(std::string_view name, bool value) { return Param(name, value ? "true" : "false"); }
  // The JSON request body (sent as application/json).
  Call& Body(std::string json) {
    body_ = std::move(json);
    return *this;
  }
  Call& Context(base::ContextPtr ctx) {
    ctx_ = std::move(ctx);
    return *this;
  }
  Call& UserProject(std::string_view p) { return Param("userProject", p); }
  // One value of `name` per element of `values`.
  Call& MultiParam(std::string_view name, const std::vector<std::string>& values) {
    params_.SetMulti(name, values);
    return *this;
  }
  platform::http::Header& Header() { return header_; }
  const transport::gensupport::URLParams& Params() const { return params_; }

  // Sends the request once. An answer outside 2xx is the API error; otherwise the answer's JSON
  // value goes to `target` (none: the answer is dropped) and its error is the call's.
  base::Error Do(const AnswerTarget& target);

 private:
  std::shared_ptr<const Service> s_;
  std::string method_;
  std::string path_;
  transport::halvaneapi::uritemplates::Values vars_;
  transport::gensupport::URLParams params_;
  platform::http::Header header_;
  std::optional<std::string> body_;
  base::ContextPtr ctx_;
};

// The preconditions of a call as its query parameters, for the apply functions of
// conditions.h; `kind` says which setters the request offers.
class CallConditions final : public ConditionedRequest {
 public:
  CallConditions(Call& call, ConditionedRequestKind kind) : call_(call), kind_(kind) {}
  ConditionedRequestKind kind() const override { return kind_; }
  void setCondition(CondSetter setter, std::int64_t value) override;

 private:
  Call& call_;
  ConditionedRequestKind kind_;
};

// The query parameter of a precondition setter ("ifGenerationMatch", ...).
std::string_view conditionParam(CondSetter setter);

// A target that decodes the answer into `out`.
template <class T>
AnswerTarget Into(T& out) {
  return [&out](const platform::strictjson::Value& v) {
    out = T{};
    return Decode(v, out);
  };
}

// POST upload/storage/v1/b/{bucket}/o: an object made with its content, sent from `media` in one
// multipart request or as a resumable upload, as the media options decide (gensupport/media.h).
class ObjectsInsertCall final : public ConditionedRequest {
 public:
  ObjectsInsertCall(std::shared_ptr<const Service> s, std::string bucket, Object metadata)
      : s_(std::move(s)), bucket_(std::move(bucket)), meta_(std::move(metadata)) {}

  ObjectsInsertCall& Media(std::unique_ptr<base::Reader> media,
                           std::vector<transport::halvaneapi::MediaOptionPtr> opts) {
    media_ = std::move(media);
    mediaOpts_ = std::move(opts);
    return *this;
  }
  ObjectsInsertCall& Param(std::string_view name, std::string_view value) {
    params_.Set(name, value);
    return *this;
  }
  ObjectsInsertCall& Context(base::ContextPtr ctx) {
    ctx_ = std::move(ctx);
    return *this;
  }
  // Hears the bytes confirmed so far after each chunk of a resumable upload that moved it on.
  ObjectsInsertCall& ProgressUpdater(transport::halvaneapi::ProgressUpdater pu) {
    progress_ = std::move(pu);
    return *this;
  }
  // Retries each request as `config` says; without one each request is sent once.
  ObjectsInsertCall& Retry(transport::gensupport::RetryConfig config) {
    retry_ = std::move(config);
    return *this;
  }
  platform::http::Header& Header() { return header_; }
  const transport::gensupport::URLParams& Params() const { return params_; }
  bool HasRetry() const { return retry_.has_value(); }

  // Sends the upload (REQUIRES: media set; called once) and gives the created object.
  base::Result<Object> Do();

  ConditionedRequestKind kind() const override { return ConditionedRequestKind::ObjectInsert; }
  void setCondition(CondSetter setter, std::int64_t value) override;

 private:
  std::shared_ptr<const Service> s_;
  std::string bucket_;
  Object meta_;
  std::unique_ptr<base::Reader> media_;
  std::vector<transport::halvaneapi::MediaOptionPtr> mediaOpts_;
  transport::gensupport::URLParams params_;
  platform::http::Header header_;
  base::ContextPtr ctx_;
  transport::halvaneapi::ProgressUpdater progress_;
  std::optional<transport::gensupport::RetryConfig> retry_;
};

// ---- One builder per JSON API method ----
using ServicePtr = std::shared_ptr<const Service>;

base::Result<Call> BucketsInsert(ServicePtr s, std::string_view project, const Bucket& body);
Call BucketsList(ServicePtr s, std::string_view project);
Call BucketsDelete(ServicePtr s, std::string bucket);
Call BucketsGet(ServicePtr s, std::string bucket);
base::Result<Call> BucketsPatch(ServicePtr s, std::string bucket, const Bucket& body);
Call BucketsLockRetentionPolicy(ServicePtr s, std::string bucket, std::int64_t ifMetagenerationMatch);

Call ObjectsList(ServicePtr s, std::string bucket);
Call ObjectsDelete(ServicePtr s, std::string bucket, std::string object);
Call ObjectsGet(ServicePtr s, std::string bucket, std::string object);
base::Result<Call> ObjectsPatch(ServicePtr s, std::string bucket, std::string object, const Object& body);
Call ObjectsRestore(ServicePtr s, std::string bucket, std::string object, std::int64_t generation);
Call ObjectsMove(ServicePtr s, std::string bucket, std::string sourceObject, std::string destinationObject);
base::Result<Call> ObjectsCompose(ServicePtr s, std::string destinationBucket, std::string destinationObject,
                                  const ComposeRequest& body);
base::Result<Call> ObjectsRewrite(ServicePtr s, std::string sourceBucket, std::string sourceObject,
                                  std::string destinationBucket, std::string destinationObject, const Object& body);

Call DefaultObjectAccessControlsDelete(ServicePtr s, std::string bucket, std::string entity);
Call DefaultObjectAccessControlsList(ServicePtr s, std::string bucket);
base::Result<Call> DefaultObjectAccessControlsUpdate(ServicePtr s, std::string bucket, std::string entity,
                                                     const ObjectAccessControl& body);
Call BucketAccessControlsDelete(ServicePtr s, std::string bucket, std::string entity);
Call BucketAccessControlsList(ServicePtr s, std::string bucket);
base::Result<Call> BucketAccessControlsUpdate(ServicePtr s, std::string bucket, std::string entity,
                                              const BucketAccessControl& body);
Call ObjectAccessControlsDelete(ServicePtr s, std::string bucket, std::string object, std::string entity);
Call ObjectAccessControlsList(ServicePtr s, std::string bucket, std::string object);
base::Result<Call> ObjectAccessControlsUpdate(ServicePtr s, std::string bucket, std::string object,
                                              std::string entity, const ObjectAccessControl& body);

Call ProjectsServiceAccountGet(ServicePtr s, std::string project);
Call BucketsGetIamPolicy(ServicePtr s, std::string bucket);
base::Result<Call> BucketsSetIamPolicy(ServicePtr s, std::string bucket, const Policy& body);
// One "permissions" value per permission.
Call BucketsTestIamPermissions(ServicePtr s, std::string bucket, const Strings& permissions);
Call ProjectsHmacKeysGet(ServicePtr s, std::string project, std::string accessId);
Call ProjectsHmacKeysList(ServicePtr s, std::string project);
base::Result<Call> ProjectsHmacKeysUpdate(ServicePtr s, std::string project, std::string accessId,
                                          const HmacKeyMetadata& body);
Call ProjectsHmacKeysCreate(ServicePtr s, std::string project, std::string_view serviceAccountEmail);
Call ProjectsHmacKeysDelete(ServicePtr s, std::string project, std::string accessId);
Call NotificationsList(ServicePtr s, std::string bucket);
base::Result<Call> NotificationsInsert(ServicePtr s, std::string bucket, const Notification& body);
Call NotificationsDelete(ServicePtr s, std::string bucket, std::string notification);

}  // namespace cloud::storage::raw
