/*
 * Builds and sends the JSON requests of a storage service. The free functions each pair an HTTP
 * method with a path template and its values in a Call, adding query parameters or a JSON body
 * where needed; nothing is sent until Call::Do runs, which resolves the address, sends, checks the
 * status and decodes the answer. Uploads take a separate route through ObjectsInsertCall::Do,
 * which uses an upload address and may need a second stage to deliver the content. Conditions
 * reach both kinds of call as query parameters named by conditionParam.
 */
#include "cloud/storage/raw/call.h"

#include <utility>

#include "cloud/transport/gensupport/media.h"
#include "cloud/transport/gensupport/resumable.h"
#include "cloud/transport/gensupport/send.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"

namespace cloud::storage::raw {
namespace http = platform::http;
namespace gensupport = transport::gensupport;
namespace halvaneapi = transport::halvaneapi;

// The path is a template such as "b/{bucket}/o", and each name in braces needs a value under the
// same key in vars. Neither is looked at until Do, so a mismatch does not show up here.
Call::Call(std::shared_ptr<const Service> s, std::string method, std::string path,
           transport::halvaneapi::uritemplates::Values vars)
    : s_(std::move(s)), method_(std::move(method)), path_(std::move(path)), vars_(std::move(vars)) {}

// Each failure before the send returns without touching the network. Once a response exists, each
// way out closes its body, whether the status was bad, the answer was unwanted or the decoding
// failed.
base::Error Call::Do(const AnswerTarget& target) {
  // Working on a copy keeps the two fixed parameters below out of the call's own set.
  gensupport::URLParams params = params_;
  params.Set("alt", "json");
  params.Set("prettyPrint", "false");
  base::Result<std::string> resolved = halvaneapi::ResolveRelative(s_->BasePath, path_);
  if (!resolved) return resolved.error();
  base::Result<platform::url::URL> u = platform::url::Parse(*resolved);
  if (!u) return u.error();
  // Values go in only after the template has been resolved and parsed, so a "/" or ".." inside an
  // object name cannot take part in resolving the path against the base.
  halvaneapi::Expand(*u, vars_);
  u->raw_query = params.Encode();
  http::Request req;
  req.method = method_;
  req.url = std::move(*u);
  req.header = gensupport::SetHeaders(s_->UserAgent, body_ ? "application/json" : "", header_);
  if (body_) {
    // The request takes ownership of its body, so it gets a copy and body_ stays with the call.
    std::string body = *body_;
    req.SetBody(std::move(body));
  }
  gensupport::SendResult sent = gensupport::SendRequest(ctx_ ? ctx_ : base::Background(), s_->client.get(), req);
  // A failed send can still carry a response, and its body has to be closed here because the
  // caller receives only the error.
  if (sent.err) {
    if (sent.response && sent.response->body) (void)sent.response->body->Close();
    return sent.err;
  }
  // Reached only when the send gave no error, which is taken to mean that a response is present.
  http::Response res = std::move(*sent.response);
  // The status is checked before anything is decoded, so an error answer is never parsed into the
  // target. The body stays open until the check is over because the check is given the whole
  // response.
  if (base::Error err = halvaneapi::CheckResponse(res)) {
    (void)res.body->Close();
    return err;
  }
  if (!target) {
    // The answer is not wanted; reading it lets the connection be used again.
    (void)http::ReadAll(*res.body, gensupport::kMaxResponseBodySize);
    (void)res.body->Close();
    return {};
  }
  base::Result<std::string> bytes = gensupport::DecodeResponseBytes(gensupport::JSONTarget(target), res);
  (void)res.body->Close();
  if (!bytes) return bytes.error();
  return {};
}

// Maps a condition to the query parameter that carries it, for both CallConditions and
// ObjectsInsertCall. The strings are part of the service's interface and must match it letter for
// letter. There is no default label, so compilers that warn about unhandled enumerators can point
// out a new one; a value without a case reaches the return after the switch.
std::string_view conditionParam(CondSetter setter) {
  switch (setter) {
    case CondSetter::Generation:
      return "generation";
    case CondSetter::IfGenerationMatch:
      return "ifGenerationMatch";
    case CondSetter::IfGenerationNotMatch:
      return "ifGenerationNotMatch";
    case CondSetter::IfMetagenerationMatch:
      return "ifMetagenerationMatch";
    case CondSetter::IfMetagenerationNotMatch:
      return "ifMetagenerationNotMatch";
    case CondSetter::SourceGeneration:
      return "sourceGeneration";
    case CondSetter::IfSourceGenerationMatch:
      return "ifSourceGenerationMatch";
    case CondSetter::IfSourceGenerationNotMatch:
      return "ifSourceGenerationNotMatch";
    case CondSetter::IfSourceMetagenerationMatch:
      return "ifSourceMetagenerationMatch";
    case CondSetter::IfSourceMetagenerationNotMatch:
      return "ifSourceMetagenerationNotMatch";
  }
  return "";
}

// Writes into the wrapped call's parameters, so it has to happen before that call's Do, which
// copies them when it starts.
void CallConditions::setCondition(CondSetter setter, std::int64_t value) {
  call_.IntParam(conditionParam(setter), value);
}

namespace {

// Turns the body into JSON while the call is being built. A body that cannot be encoded therefore
// fails in the function that makes the call, and the caller never gets a Call to send. The call is
// taken by value and handed back inside the result.
template <class T>
base::Result<Call> withBody(Call c, const T& body) {
  base::Result<std::string> json = body.MarshalJSON();
  if (!json) return base::Fail(json.error());
  c.Body(std::move(*json));
  return c;
}

}  // namespace

// The project travels in the query because the path "b" names the whole collection; the new bucket
// has no path of its own yet, so its description is in the body.
base::Result<Call> BucketsInsert(ServicePtr s, std::string_view project, const Bucket& body) {
  Call c(std::move(s), "POST", "b", {});
  c.Param("project", project);
  return withBody(std::move(c), body);
}

Call BucketsList(ServicePtr s, std::string_view project) {
  Call c(std::move(s), "GET", "b", {});
  c.Param("project", project);
  return c;
}

// With bucket "logs" the template becomes "b/logs". The same path serves get and patch, and only
// the method tells them apart.
Call BucketsDelete(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "DELETE", "b/{bucket}", {{"bucket", std::move(bucket)}});
}

Call BucketsGet(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}", {{"bucket", std::move(bucket)}});
}

// Sent as PATCH, the method for partial changes, whereas the access control, policy and HMAC key
// updates below use PUT.
base::Result<Call> BucketsPatch(ServicePtr s, std::string bucket, const Bucket& body) {
  return withBody(Call(std::move(s), "PATCH", "b/{bucket}", {{"bucket", std::move(bucket)}}), body);
}

// The metageneration is an argument here and not an optional condition, so a lock call cannot be
// built without stating which state of the bucket's metadata it is meant for.
Call BucketsLockRetentionPolicy(ServicePtr s, std::string bucket, std::int64_t ifMetagenerationMatch) {
  Call c(std::move(s), "POST", "b/{bucket}/lockRetentionPolicy", {{"bucket", std::move(bucket)}});
  c.IntParam("ifMetagenerationMatch", ifMetagenerationMatch);
  return c;
}

Call ObjectsList(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}/o", {{"bucket", std::move(bucket)}});
}

Call ObjectsDelete(ServicePtr s, std::string bucket, std::string object) {
  return Call(std::move(s), "DELETE", "b/{bucket}/o/{object}",
              {{"bucket", std::move(bucket)}, {"object", std::move(object)}});
}

Call ObjectsGet(ServicePtr s, std::string bucket, std::string object) {
  return Call(std::move(s), "GET", "b/{bucket}/o/{object}",
              {{"bucket", std::move(bucket)}, {"object", std::move(object)}});
}

base::Result<Call> ObjectsPatch(ServicePtr s, std::string bucket, std::string object, const Object& body) {
  return withBody(Call(std::move(s), "PATCH", "b/{bucket}/o/{object}",
                       {{"bucket", std::move(bucket)}, {"object", std::move(object)}}),
                  body);
}

// The path gives only the object's name, so the generation has to be passed to say which version
// of it is to come back.
Call ObjectsRestore(ServicePtr s, std::string bucket, std::string object, std::int64_t generation) {
  Call c(std::move(s), "POST", "b/{bucket}/o/{object}/restore",
         {{"bucket", std::move(bucket)}, {"object", std::move(object)}});
  c.IntParam("generation", generation);
  return c;
}

// The template has a single bucket, so source and destination share it; going from one bucket to
// another takes ObjectsRewrite.
Call ObjectsMove(ServicePtr s, std::string bucket, std::string sourceObject, std::string destinationObject) {
  return Call(std::move(s), "POST", "b/{bucket}/o/{sourceObject}/moveTo/o/{destinationObject}",
              {{"bucket", std::move(bucket)},
               {"sourceObject", std::move(sourceObject)},
               {"destinationObject", std::move(destinationObject)}});
}

// The path names only the destination, and what it is composed from is described by the body.
base::Result<Call> ObjectsCompose(ServicePtr s, std::string destinationBucket, std::string destinationObject,
                                  const ComposeRequest& body) {
  return withBody(
      Call(std::move(s), "POST", "b/{destinationBucket}/o/{destinationObject}/compose",
           {{"destinationBucket", std::move(destinationBucket)}, {"destinationObject", std::move(destinationObject)}}),
      body);
}

// Four neighbouring arguments have the same type, so swapping source and destination still
// compiles. The order is source bucket, source object, destination bucket, destination object, as
// in the path; the body is an Object sent along with the request.
base::Result<Call> ObjectsRewrite(ServicePtr s, std::string sourceBucket, std::string sourceObject,
                                  std::string destinationBucket, std::string destinationObject, const Object& body) {
  return withBody(Call(std::move(s), "POST",
                       "b/{sourceBucket}/o/{sourceObject}/rewriteTo/b/{destinationBucket}/o/{destinationObject}",
                       {{"sourceBucket", std::move(sourceBucket)},
                        {"sourceObject", std::move(sourceObject)},
                        {"destinationBucket", std::move(destinationBucket)},
                        {"destinationObject", std::move(destinationObject)}}),
                  body);
}

// The defaultObjectAcl paths hang off the bucket and take no object name, unlike the
// ObjectAccessControls calls, which address the list of one object. Both kinds use
// ObjectAccessControl as their update body.
Call DefaultObjectAccessControlsDelete(ServicePtr s, std::string bucket, std::string entity) {
  return Call(std::move(s), "DELETE", "b/{bucket}/defaultObjectAcl/{entity}",
              {{"bucket", std::move(bucket)}, {"entity", std::move(entity)}});
}

Call DefaultObjectAccessControlsList(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}/defaultObjectAcl", {{"bucket", std::move(bucket)}});
}

base::Result<Call> DefaultObjectAccessControlsUpdate(ServicePtr s, std::string bucket, std::string entity,
                                                     const ObjectAccessControl& body) {
  return withBody(Call(std::move(s), "PUT", "b/{bucket}/defaultObjectAcl/{entity}",
                       {{"bucket", std::move(bucket)}, {"entity", std::move(entity)}}),
                  body);
}

// Concerns access to the bucket itself, under "acl" and not "defaultObjectAcl"; its update takes a
// BucketAccessControl.
Call BucketAccessControlsDelete(ServicePtr s, std::string bucket, std::string entity) {
  return Call(std::move(s), "DELETE", "b/{bucket}/acl/{entity}",
              {{"bucket", std::move(bucket)}, {"entity", std::move(entity)}});
}

Call BucketAccessControlsList(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}/acl", {{"bucket", std::move(bucket)}});
}

base::Result<Call> BucketAccessControlsUpdate(ServicePtr s, std::string bucket, std::string entity,
                                              const BucketAccessControl& body) {
  return withBody(Call(std::move(s), "PUT", "b/{bucket}/acl/{entity}",
                       {{"bucket", std::move(bucket)}, {"entity", std::move(entity)}}),
                  body);
}

Call ObjectAccessControlsDelete(ServicePtr s, std::string bucket, std::string object, std::string entity) {
  return Call(std::move(s), "DELETE", "b/{bucket}/o/{object}/acl/{entity}",
              {{"bucket", std::move(bucket)}, {"object", std::move(object)}, {"entity", std::move(entity)}});
}

Call ObjectAccessControlsList(ServicePtr s, std::string bucket, std::string object) {
  return Call(std::move(s), "GET", "b/{bucket}/o/{object}/acl",
              {{"bucket", std::move(bucket)}, {"object", std::move(object)}});
}

base::Result<Call> ObjectAccessControlsUpdate(ServicePtr s, std::string bucket, std::string object, std::string entity,
                                              const ObjectAccessControl& body) {
  return withBody(Call(std::move(s), "PUT", "b/{bucket}/o/{object}/acl/{entity}",
                       {{"bucket", std::move(bucket)}, {"object", std::move(object)}, {"entity", std::move(entity)}}),
                  body);
}

// The template's key is "projectId" although the argument is called project; the key in the values
// has to follow the template.
Call ProjectsServiceAccountGet(ServicePtr s, std::string project) {
  return Call(std::move(s), "GET", "projects/{projectId}/serviceAccount", {{"projectId", std::move(project)}});
}

Call BucketsGetIamPolicy(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}/iam", {{"bucket", std::move(bucket)}});
}

base::Result<Call> BucketsSetIamPolicy(ServicePtr s, std::string bucket, const Policy& body) {
  return withBody(Call(std::move(s), "PUT", "b/{bucket}/iam", {{"bucket", std::move(bucket)}}), body);
}

// A GET without a body, so the permissions to test go in the query, all under the one name
// "permissions".
Call BucketsTestIamPermissions(ServicePtr s, std::string bucket, const Strings& permissions) {
  Call c(std::move(s), "GET", "b/{bucket}/iam/testPermissions", {{"bucket", std::move(bucket)}});
  c.MultiParam("permissions", permissions);
  return c;
}

Call ProjectsHmacKeysGet(ServicePtr s, std::string project, std::string accessId) {
  return Call(std::move(s), "GET", "projects/{projectId}/hmacKeys/{accessId}",
              {{"projectId", std::move(project)}, {"accessId", std::move(accessId)}});
}

Call ProjectsHmacKeysList(ServicePtr s, std::string project) {
  return Call(std::move(s), "GET", "projects/{projectId}/hmacKeys", {{"projectId", std::move(project)}});
}

base::Result<Call> ProjectsHmacKeysUpdate(ServicePtr s, std::string project, std::string accessId,
                                          const HmacKeyMetadata& body) {
  return withBody(Call(std::move(s), "PUT", "projects/{projectId}/hmacKeys/{accessId}",
                       {{"projectId", std::move(project)}, {"accessId", std::move(accessId)}}),
                  body);
}

// Needs no JSON body: the account that the key is for goes in the query, so this returns a plain
// Call and cannot fail while being built.
Call ProjectsHmacKeysCreate(ServicePtr s, std::string project, std::string_view serviceAccountEmail) {
  Call c(std::move(s), "POST", "projects/{projectId}/hmacKeys", {{"projectId", std::move(project)}});
  c.Param("serviceAccountEmail", serviceAccountEmail);
  return c;
}

Call ProjectsHmacKeysDelete(ServicePtr s, std::string project, std::string accessId) {
  return Call(std::move(s), "DELETE", "projects/{projectId}/hmacKeys/{accessId}",
              {{"projectId", std::move(project)}, {"accessId", std::move(accessId)}});
}

}  // namespace cloud::storage::raw

namespace cloud::storage::raw {
namespace {

// The upload address of the service at `base`: its "storage/v1/" path becomes
// "upload/storage/v1/", so an endpoint with a path prefix keeps it.
base::Result<std::string> uploadBase(std::string_view base) {
  constexpr std::string_view kAPI = "/storage/v1/";
  // Searching from the end changes the last match only. A base path of "/p/storage/v1/" matches at
  // index 2 and gives "/p/upload/storage/v1/".
  const std::size_t at = base.rfind(kAPI);
  // Without a match, the leading slash makes the upload path replace the base's whole path. A base
  // ending in "/storage/v1" lands here too, since the pattern includes the closing slash.
  if (at == std::string_view::npos) return halvaneapi::ResolveRelative(base, "/upload/storage/v1/");
  return std::string(base.substr(0, at)) + "/upload" + std::string(base.substr(at));
}

}  // namespace

// Does for uploads what CallConditions does for a Call, with the same parameter names.
void ObjectsInsertCall::setCondition(CondSetter setter, std::int64_t value) {
  params_.Set(conditionParam(setter), std::to_string(value));
}

// Sends the metadata, and the content with it unless the upload is resumable. In that case the
// first answer only opens a session, and a second stage sends the content to the address it gave.
// Either way the last response is decoded into the returned Object. The media is moved out of the
// call, so Do can deliver it only once.
base::Result<Object> ObjectsInsertCall::Do() {
  const base::ContextPtr ctx = ctx_ ? ctx_ : base::Background();
  base::Result<std::string> meta = meta_.MarshalJSON();
  if (!meta) return base::Fail(meta.error());
  // Shared ownership is needed because a resumable upload is later given the same MediaInfo.
  std::shared_ptr<gensupport::MediaInfo> mi = gensupport::NewInfoFromMedia(std::move(media_), mediaOpts_);
  // Set before the first request so that progress is already being followed when content starts to
  // move.
  gensupport::SetProgressUpdater(mi.get(), progress_);

  base::Result<std::string> ubase = uploadBase(s_->BasePath);
  if (!ubase) return base::Fail(ubase.error());
  base::Result<std::string> resolved = halvaneapi::ResolveRelative(*ubase, "b/{bucket}/o");
  if (!resolved) return base::Fail(resolved.error());
  base::Result<platform::url::URL> u = platform::url::Parse(*resolved);
  if (!u) return base::Fail(u.error());
  halvaneapi::Expand(*u, {{"bucket", bucket_}});
  gensupport::URLParams params = params_;
  params.Set("alt", "json");
  params.Set("prettyPrint", "false");
  // The type comes from the MediaInfo, so it can be known only after the media has been examined;
  // the check after the send asks the same object and thus agrees with what the service was told.
  params.Set("uploadType", mi->UploadType());
  u->raw_query = params.Encode();

  http::Request req;
  req.method = "POST";
  req.url = std::move(*u);
  req.header = gensupport::SetHeaders(s_->UserAgent, "application/json", header_);
  // Comes after SetHeaders because it works with the request's header, and it joins the metadata
  // with whatever part of the media belongs in this first request.
  base::Result<gensupport::UploadBody> body =
      gensupport::UploadRequest(mi.get(), req.header, std::make_unique<gensupport::BytesReader>(std::move(*meta)));
  if (!body) return base::Fail(body.error());
  req.body = body->body;
  req.content_length = body->content_length;
  req.get_body = body->get_body;
  // Points into retry_, which outlives the send; null selects the plain send without a retry
  // configuration.
  const gensupport::RetryConfig* retry = retry_ ? &*retry_ : nullptr;
  gensupport::SendResult sent = retry ? gensupport::SendRequestWithRetry(ctx, s_->client.get(), req, retry)
                                      : gensupport::SendRequest(ctx, s_->client.get(), req);
  // Runs before the error check so that it happens on success and failure alike, but not before
  // the send is over, since the request uses the body until then.
  body->cleanup();
  if (sent.err) {
    if (sent.response && sent.response->body) (void)sent.response->body->Close();
    return base::Fail(sent.err);
  }
  http::Response res = std::move(*sent.response);
  if (base::Error err = halvaneapi::CheckResponse(res)) {
    (void)res.body->Close();
    return base::Fail(err);
  }
  if (mi->UploadType() == "resumable") {
    // Has to be read now, because res is replaced by the final response further down.
    const std::string location = res.header.Get("Location");
    (void)http::ReadAll(*res.body, gensupport::kMaxResponseBodySize);
    (void)res.body->Close();
    std::unique_ptr<gensupport::ResumableUpload> rx = gensupport::NewResumableUpload(mi, location);
    rx->Client = *s_->client;
    rx->UserAgent = s_->UserAgent;
    // Without a configuration on the call, the upload keeps its own default.
    if (retry_) rx->Retry = retry_;
    base::Result<http::Response> up = rx->Upload(ctx);
    if (!up) return base::Fail(up.error());
    // Takes the place of the session answer, so the decoding below serves both kinds of upload.
    res = std::move(*up);
    // The first check covered only the opening of the session; the upload's final response needs
    // its own.
    if (base::Error err = halvaneapi::CheckResponse(res)) {
      (void)res.body->Close();
      return base::Fail(err);
    }
  }
  // The decoder writes through a target that refers to this local, which is returned only if
  // decoding succeeded.
  Object out;
  base::Result<std::string> bytes = gensupport::DecodeResponseBytes(gensupport::JSONTarget(Into(out)), res);
  (void)res.body->Close();
  if (!bytes) return base::Fail(bytes.error());
  return out;
}

Call NotificationsList(ServicePtr s, std::string bucket) {
  return Call(std::move(s), "GET", "b/{bucket}/notificationConfigs", {{"bucket", std::move(bucket)}});
}

// The service assigns no path to a new configuration beforehand, so it is posted to the bucket's
// collection; deleting one needs its identifier in the path.
base::Result<Call> NotificationsInsert(ServicePtr s, std::string bucket, const Notification& body) {
  return withBody(Call(std::move(s), "POST", "b/{bucket}/notificationConfigs", {{"bucket", std::move(bucket)}}),
                  body);
}

Call NotificationsDelete(ServicePtr s, std::string bucket, std::string notification) {
  return Call(std::move(s), "DELETE", "b/{bucket}/notificationConfigs/{notification}",
              {{"bucket", std::move(bucket)}, {"notification", std::move(notification)}});
}

}  // namespace cloud::storage::raw
