// The bucket, object and access-list operations against the loopback object store's JSON API:
// what the store received (method, raw path, query, body) and what the operation returned.
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/storage/http_client.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/iterator/iterator.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
using nlohmann::json;
using ::cloud::testing::ScopedEnv;

// The object name every row uses: a "/", a "%" and a blank, each kept inside one path segment.
constexpr std::string_view kObject = "dir/a %b";
// The spelling expected in the raw request path: "/" becomes %2F, the blank %20 and "%" %25. It is
// written out by hand rather than computed, so a change to kObject has to be repeated here.
constexpr std::string_view kObjectSegment = "dir%2Fa%20%25b";

// GoogleTest builds a new fixture for each test, so each one starts with its own server, client
// and log position. Tests prepare the store through Control, PutObject and Faults, call the
// client, then read what reached the server through Requests.
class OperationsTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the port exists once the server has started, the client is
  // built while the environment variable's guard is in scope, and the seeding posts need the
  // running server. The guard is local, so it ends with SetUp.
  void SetUp() override {
    server_ = testing::PythonServer::Start("object_store.py", {}, false).value();
    ScopedEnv env("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(server_->port()));
    base::Result<std::unique_ptr<httpStorageClient>> c = newHTTPStorageClient(base::Background(), {});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test
    // dereferences a null client_.
    ASSERT_TRUE(c) << c.error().message();
    client_ = std::move(*c);
    // Later expectations rest on these values: metageneration 4 is what the GetBucket row matches
    // and prints, and "hello" gives the size 5 that GetObject reports.
    Control("bucket", {{"name", "bkt"}, {"location", "EU"}, {"metageneration", "4"}});
    PutObject("bkt", std::string(kObject), "hello");
  }

  // Posts a JSON document to the server's control path through a separate HTTP client, so that
  // preparing the store does not depend on the storage client under test. ASSERT_TRUE returns from
  // this helper alone; the calling test goes on with the failure recorded.
  void Control(std::string_view what, const json& doc) {
    // Shared by the tests in this process and never deleted, which avoids destruction order
    // problems at exit. It holds no server address, since the URL comes from the current server_
    // on each call.
    static const http::Client* const hc = new http::Client(std::make_shared<http::Transport>(
        http::TransportOptions{.proxy = nullptr, .root_cas_pem = testing::TestCA().ca_pem}));
    base::Result<http::Response> res =
        hc->Post(base::Background(), server_->URL("/_control/" + std::string(what)), "application/json", doc.dump());
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status_code, 200);
    (void)http::ReadAll(*res->body);
    (void)res->body->Close();
  }

  // Stores an object with the fixed generation 7, which the rows for reading, updating, restoring
  // and composing name. The data travels as base64 because JSON strings cannot carry arbitrary
  // bytes.
  void PutObject(const std::string& bucket, const std::string& name, const std::string& data) {
    Control("object", {{"bucket", bucket},
                       {"name", name},
                       {"generation", 7},
                       {"data_base64", base::base64::Encode(base::ByteView(
                                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size()))}});
  }

  // Takes an array of faults for the following API requests. An entry without a "count" hits one
  // request, as the retry tests show: the first attempt fails and the second succeeds.
  void Faults(const json& faults) { Control("faults", faults); }

  // The requests of the JSON API logged since the last call.
  std::vector<testing::LoggedRequest> Requests() {
    // Log() returns the whole history, so seen_ marks where the last call stopped. With 3 entries
    // and seen_ at 1, the call returns the last two and moves seen_ to 3. Tests also call it just
    // to discard what came before, and they count on control posts not appearing in the log.
    std::vector<testing::LoggedRequest> all = server_->Log();
    std::vector<testing::LoggedRequest> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  // Without a "?" find returns npos, and substr then yields the whole target. The path stays
  // percent-encoded, which is what lets the tests check the escaping.
  static std::string Path(const testing::LoggedRequest& r) { return r.target.substr(0, r.target.find('?')); }
  static std::string QueryOf(const testing::LoggedRequest& r) {
    const std::size_t q = r.target.find('?');
    return q == std::string::npos ? "" : r.target.substr(q + 1);
  }

  std::unique_ptr<testing::PythonServer> server_;
  // Declared after server_, so it is destroyed first and the client never outlives the server it
  // talks to.
  std::unique_ptr<httpStorageClient> client_;
  std::size_t seen_ = 0;
  // Draws 0 whatever argument it is given, for as long as the fixture lives, so the tests that
  // provoke retries do not depend on a random pause.
  transport::hurm::ScopedPauseDraw shortest_{[](std::int64_t) { return std::int64_t{0}; }};
};

// Gives the braces at the call sites a vector type to build, so pointers to different option
// classes convert to storageOptionPtr in one list. Without an argument the list is empty.
std::vector<storageOptionPtr> Opts(std::vector<storageOptionPtr> o = {}) { return o; }

// Runs a table of calls against one server and checks the result and the single request of each.
// The rows share the store's state, so their order matters: the access-list rows write, list and
// delete the same entry, ComposeObject makes the "joined" that MoveObject renames and DeleteObject
// removes, and DeleteBucket removes the "bare" made by the second row.
TEST_F(OperationsTest, EveryRow) {
  const auto ctx = base::Background();
  struct Row {
    std::string name;
    std::function<std::string(httpStorageClient&)> call;  // the result, as text
    std::string method, path, query;
    json body = nullptr;  // null: no body
    std::string result{};
  };
  const std::string o(kObjectSegment);
  // An error object is true when it holds an error, so success has to be turned into a visible
  // text for the result column.
  auto errText = [](const base::Error& e) { return e ? e.message() : std::string("ok"); };
  const Row rows[] = {
      {"CreateBucket", [&](httpStorageClient& c) {
         // The empty location is expected to go out as "US", and an empty lifecycle rule list is
         // sent although none was set. The predefined ACL and the retention flag travel in the
         // query, not in the body.
         BucketAttrs a{.Location = "", .StorageClass = "COLDLINE"};
         a.PredefinedACL = "private";
         auto r = c.CreateBucket(ctx, "proj", "new", &a, true, Opts());
         return r ? r->Name + " " + r->Location : r.error().message();
       },
       "POST", "/storage/v1/b",
       "alt=json&enableObjectRetention=true&predefinedAcl=private&prettyPrint=false&project=proj",
       {{"name", "new"}, {"location", "US"}, {"storageClass", "COLDLINE"}, {"lifecycle", {{"rule", json::array()}}}},
       "new US"},
      {"CreateBucket without attributes", [&](httpStorageClient& c) {
         // With null attributes the body holds just the name, with no default location or
         // lifecycle. The unset optional leaves enableObjectRetention out of the query, where the
         // row above sends true.
         auto r = c.CreateBucket(ctx, "proj", "bare", nullptr, std::nullopt, Opts());
         return r ? r->Name : r.error().message();
       },
       "POST", "/storage/v1/b", "alt=json&prettyPrint=false&project=proj", {{"name", "bare"}}, "bare"},
      {"GetBucket", [&](httpStorageClient& c) {
         BucketConditions conds{.MetagenerationMatch = 4};
         auto r = c.GetBucket(ctx, "bkt", &conds, Opts({std::make_shared<userProjectOption>("payer")}));
         return r ? r->Name + " " + std::to_string(r->MetaGeneration) : r.error().message();
       },
       "GET", "/storage/v1/b/bkt",
       "alt=json&ifMetagenerationMatch=4&prettyPrint=false&projection=full&userProject=payer",
       nullptr, "bkt 4"},
      {"UpdateBucket", [&](httpStorageClient& c) {
         // A deleted label is sent as an explicit null, which in a PATCH removes the key; leaving
         // it out would keep it. Setting the predefined default object ACL also sends an empty
         // defaultObjectAcl list beside the query parameter.
         BucketAttrsToUpdate u;
         u.StorageClass = "NEARLINE";
         u.PredefinedDefaultObjectACL = "publicRead";
         u.DeleteLabel("old");
         BucketConditions conds{.MetagenerationNotMatch = 9};
         auto r = c.UpdateBucket(ctx, "bkt", u, &conds, Opts());
         return r ? r->StorageClass : r.error().message();
       },
       "PATCH", "/storage/v1/b/bkt",
       "alt=json&ifMetagenerationNotMatch=9&predefinedDefaultObjectAcl=publicRead&prettyPrint=false&projection=full",
       {{"storageClass", "NEARLINE"}, {"defaultObjectAcl", json::array()}, {"labels", {{"old", nullptr}}}},
       "NEARLINE"},
      {"LockBucketRetentionPolicy without conditions", [&](httpStorageClient& c) {
         // A null conditions pointer is no local error here: the request still carries a
         // metageneration match, with the value 0.
         return errText(c.LockBucketRetentionPolicy(ctx, "bkt", nullptr,
                                                    Opts({std::make_shared<userProjectOption>("payer")})));
       },
       "POST", "/storage/v1/b/bkt/lockRetentionPolicy", "alt=json&ifMetagenerationMatch=0&prettyPrint=false",
       nullptr, "ok"},
      {"GetObject", [&](httpStorageClient& c) {
         getObjectParams p{.bucket = "bkt", .object = std::string(kObject), .gen = 7, .softDeleted = true};
         auto r = c.GetObject(ctx, p, Opts());
         return r ? r->Name + " " + std::to_string(r->Size) : r.error().message();
       },
       "GET", "/storage/v1/b/bkt/o/" + o, "alt=json&generation=7&prettyPrint=false&projection=full&softDeleted=true",
       nullptr, std::string(kObject) + " 5"},
      {"UpdateObject", [&](httpStorageClient& c) {
         // Of the settings below, only the content type reaches the body, next to the bucket. The
         // precondition, the retention override and the predefined ACL become query parameters,
         // and the override is sent even though it is false.
         updateObjectParams p{.bucket = "bkt", .object = std::string(kObject)};
         p.uattrs.ContentType = "text/plain";
         p.uattrs.PredefinedACL = "private";
         p.conds = Conditions{.GenerationMatch = 7};
         p.overrideRetention = false;
         auto r = c.UpdateObject(ctx, p, Opts());
         return r ? r->ContentType : r.error().message();
       },
       "PATCH", "/storage/v1/b/bkt/o/" + o,
       "alt=json&ifGenerationMatch=7&overrideUnlockedRetention=false&predefinedAcl=private&prettyPrint=false&"
       "projection=full",
       {{"bucket", "bkt"}, {"contentType", "text/plain"}}, "text/plain"},
      {"RestoreObject", [&](httpStorageClient& c) {
         restoreObjectParams p{.bucket = "bkt", .object = std::string(kObject), .gen = 7, .copySourceACL = true};
         auto r = c.RestoreObject(ctx, p, Opts());
         return r ? r->Name : r.error().message();
       },
       "POST", "/storage/v1/b/bkt/o/" + o + "/restore", "alt=json&copySourceAcl=true&generation=7&prettyPrint=false",
       nullptr, std::string(kObject)},
      {"UpdateBucketACL", [&](httpStorageClient& c) {
         // Writes the entry that the next two rows list and delete. The "@" is escaped to %40 in
         // the path, while the body keeps the entity as given.
         return errText(c.UpdateBucketACL(ctx, "bkt", "user-a@x", "READER", Opts()));
       },
       "PUT", "/storage/v1/b/bkt/acl/user-a%40x", "alt=json&prettyPrint=false",
       {{"bucket", "bkt"}, {"entity", "user-a@x"}, {"role", "READER"}}, "ok"},
      {"ListBucketACLs", [&](httpStorageClient& c) {
         // Reading element 0 on success relies on the entry written by the row before; on an empty
         // list it would be out of bounds.
         auto r = c.ListBucketACLs(ctx, "bkt", Opts());
         return r ? std::to_string(r->size()) + " " + (*r)[0].Entity + " " + (*r)[0].Role : r.error().message();
       },
       "GET", "/storage/v1/b/bkt/acl", "alt=json&prettyPrint=false", nullptr, "1 user-a@x READER"},
      {"DeleteBucketACL", [&](httpStorageClient& c) {
         return errText(c.DeleteBucketACL(ctx, "bkt", "user-a@x", Opts({std::make_shared<userProjectOption>("p")})));
       },
       "DELETE", "/storage/v1/b/bkt/acl/user-a%40x", "alt=json&prettyPrint=false&userProject=p", nullptr, "ok"},
      {"UpdateDefaultObjectACL", [&](httpStorageClient& c) {
         return errText(c.UpdateDefaultObjectACL(ctx, "bkt", "allUsers", "READER", Opts()));
       },
       "PUT", "/storage/v1/b/bkt/defaultObjectAcl/allUsers", "alt=json&prettyPrint=false",
       {{"bucket", "bkt"}, {"entity", "allUsers"}, {"role", "READER"}}, "ok"},
      {"ListDefaultObjectACLs", [&](httpStorageClient& c) {
         auto r = c.ListDefaultObjectACLs(ctx, "bkt", Opts());
         return r ? std::to_string(r->size()) + " " + (*r)[0].Entity : r.error().message();
       },
       "GET", "/storage/v1/b/bkt/defaultObjectAcl", "alt=json&prettyPrint=false", nullptr, "1 allUsers"},
      {"DeleteDefaultObjectACL", [&](httpStorageClient& c) {
         return errText(c.DeleteDefaultObjectACL(ctx, "bkt", "allUsers", Opts()));
       },
       "DELETE", "/storage/v1/b/bkt/defaultObjectAcl/allUsers", "alt=json&prettyPrint=false", nullptr, "ok"},
      {"UpdateObjectACL", [&](httpStorageClient& c) {
         // The object name and the entity are separate path segments, each escaped on its own, so
         // the "/" inside the name cannot be taken for a separator.
         return errText(c.UpdateObjectACL(ctx, "bkt", kObject, "group-g@x", "OWNER", Opts()));
       },
       "PUT", "/storage/v1/b/bkt/o/" + o + "/acl/group-g%40x", "alt=json&prettyPrint=false",
       {{"bucket", "bkt"}, {"entity", "group-g@x"}, {"role", "OWNER"}}, "ok"},
      {"ListObjectACLs", [&](httpStorageClient& c) {
         auto r = c.ListObjectACLs(ctx, "bkt", kObject, Opts());
         return r ? std::to_string(r->size()) + " " + (*r)[0].Role : r.error().message();
       },
       "GET", "/storage/v1/b/bkt/o/" + o + "/acl", "alt=json&prettyPrint=false", nullptr, "1 OWNER"},
      {"DeleteObjectACL", [&](httpStorageClient& c) {
         return errText(c.DeleteObjectACL(ctx, "bkt", kObject, "group-g@x", Opts()));
       },
       "DELETE", "/storage/v1/b/bkt/o/" + o + "/acl/group-g%40x", "alt=json&prettyPrint=false", nullptr, "ok"},
      {"ComposeObject", [&](httpStorageClient& c) {
         // sendCRC32C puts the checksum in the body as base64 of its four big-endian bytes: 1 is
         // 00 00 00 01, hence "AAAAAQ==". The generations are sent as decimal strings.
         composeObjectRequest req{.dstBucket = "bkt", .predefinedACL = "private", .sendCRC32C = true};
         req.dstObject.name = "joined";
         req.dstObject.attrs.Name = "joined";
         req.dstObject.attrs.ContentType = "text/plain";
         req.dstObject.attrs.CRC32C = 1;
         // DoesNotExist is expressed as a generation match of 0, here in the query for the
         // destination and below in objectPreconditions for the second source.
         req.dstObject.conds = Conditions{.DoesNotExist = true};
         // The same five-byte object is named twice, so the joined object has 5 + 5 = 10 bytes.
         req.srcs = {{.name = std::string(kObject), .gen = 7, .conds = Conditions{.GenerationMatch = 7}},
                     {.name = std::string(kObject), .conds = Conditions{.DoesNotExist = true}}};
         auto r = c.ComposeObject(ctx, req, Opts());
         return r ? r->Name + " " + std::to_string(r->Size) : r.error().message();
       },
       "POST", "/storage/v1/b/bkt/o/joined/compose",
       "alt=json&destinationPredefinedAcl=private&ifGenerationMatch=0&prettyPrint=false",
       {{"destination", {{"bucket", "bkt"}, {"name", "joined"}, {"contentType", "text/plain"}, {"crc32c", "AAAAAQ=="}}},
        {"sourceObjects",
         {{{"name", kObject}, {"generation", "7"}, {"objectPreconditions", {{"ifGenerationMatch", "7"}}}},
          {{"name", kObject}, {"objectPreconditions", {{"ifGenerationMatch", "0"}}}}}}},
       "joined 10"},
      {"MoveObject", [&](httpStorageClient& c) {
         // Both objects may carry conditions: those of the source get the ifSource prefix, those
         // of the destination keep the plain names. The destination name is also a path segment,
         // so "moved/x" becomes moved%2Fx.
         moveObjectParams p{.bucket = "bkt", .srcObject = "joined", .dstObject = "moved/x"};
         p.srcConds = Conditions{.MetagenerationMatch = 1};
         p.dstConds = Conditions{.DoesNotExist = true};
         auto r = c.MoveObject(ctx, p, Opts());
         return r ? r->Name : r.error().message();
       },
       "POST", "/storage/v1/b/bkt/o/joined/moveTo/o/moved%2Fx",
       "alt=json&ifGenerationMatch=0&ifSourceMetagenerationMatch=1&prettyPrint=false", nullptr, "moved/x"},
      {"DeleteObject", [&](httpStorageClient& c) {
         Conditions conds{.MetagenerationNotMatch = 3};
         return errText(c.DeleteObject(ctx, "bkt", "moved/x", 5, &conds, Opts()));
       },
       "DELETE", "/storage/v1/b/bkt/o/moved%2Fx", "alt=json&generation=5&ifMetagenerationNotMatch=3&prettyPrint=false",
       nullptr, "ok"},
      {"DeleteBucket", [&](httpStorageClient& c) {
         BucketConditions conds{.MetagenerationMatch = 1};
         return errText(c.DeleteBucket(ctx, "bare", &conds, Opts()));
       },
       "DELETE", "/storage/v1/b/bare", "alt=json&ifMetagenerationMatch=1&prettyPrint=false", nullptr, "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops whatever the previous row logged, so the size check below counts this row's requests
    // alone.
    Requests();
    EXPECT_EQ(row.call(*client_), row.result);
    std::vector<testing::LoggedRequest> got = Requests();
    // Fatal because got[0] is read next. A failure here ends the whole test, since later rows may
    // need what this one should have left in the store.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, row.method);
    EXPECT_EQ(Path(got[0]), row.path);
    // Compared as raw text, so the escaping and the alphabetical order of the parameters are part
    // of the expectation.
    EXPECT_EQ(QueryOf(got[0]), row.query);
    if (row.body.is_null()) {
      EXPECT_EQ(got[0].body, "");
    } else {
      // Parsing first makes key order and whitespace irrelevant, unlike the path and query checks
      // above.
      EXPECT_EQ(json::parse(got[0].body), row.body);
    }
  }
}

// Checks how a missing object or bucket is reported: most calls here translate it into the
// package's own sentinel errors, while DeleteBucket passes on the 404 it was given.
TEST_F(OperationsTest, MissingBucketsAndObjects) {
  const auto ctx = base::Background();
  EXPECT_TRUE(base::Is(client_->DeleteObject(ctx, "bkt", "nope", -1, nullptr, Opts()), kErrObjectNotExist));
  auto obj = client_->GetObject(ctx, {.bucket = "bkt", .object = "nope"}, Opts());
  ASSERT_FALSE(obj);
  EXPECT_TRUE(base::Is(obj.error(), kErrObjectNotExist));
  auto b = client_->GetBucket(ctx, "none", nullptr, Opts());
  ASSERT_FALSE(b);
  EXPECT_TRUE(base::Is(b.error(), kErrBucketNotExist));
  EXPECT_EQ(b.error().message(), "storage: bucket doesn't exist");
  // Deleting a missing bucket keeps the service's error.
  base::Error del = client_->DeleteBucket(ctx, "none", nullptr, Opts());
  const auto* api = base::As<transport::halvaneapi::Error>(del);
  ASSERT_NE(api, nullptr) << del.message();
  EXPECT_EQ(api->Code, 404);
  EXPECT_FALSE(base::Is(del, kErrBucketNotExist));
  // Creating the iterator returns no error. The missing bucket shows up at the first Next, which
  // is where callers have to look for it.
  auto it = client_->ListObjects(ctx, "none", nullptr, Opts());
  ObjectAttrs o;
  EXPECT_TRUE(base::Is(it->Next(o), kErrBucketNotExist));
}

TEST_F(OperationsTest, PreconditionErrorsComeBeforeSending) {
  const auto ctx = base::Background();
  // Conditions that are passed but left empty are refused, whereas a null pointer, as used in the
  // test above, means that no conditions are wanted.
  BucketConditions none;
  EXPECT_EQ(client_->DeleteBucket(ctx, "bkt", &none, Opts()).message(),
            "storage: httpStorageClient.DeleteBucket: empty conditions");
  // A match and a non-match on the generation are both set, and at most one condition of that kind
  // is accepted.
  Conditions two{.GenerationMatch = 1, .GenerationNotMatch = 2};
  EXPECT_EQ(client_->DeleteObject(ctx, "bkt", kObject, -1, &two, Opts()).message(),
            "storage: Delete: multiple conditions specified for generation");
  // The key has 5 bytes where AES-256 needs 32, so the call has to fail before the key goes into a
  // header.
  getObjectParams p{.bucket = "bkt", .object = std::string(kObject), .encryptionKey = base::Bytes(5)};
  EXPECT_FALSE(client_->GetObject(ctx, p, Opts()));
  // Sources of a compose accept a generation match or DoesNotExist, as the ComposeObject row
  // shows. The other three conditions are set one at a time, so each has to be refused by itself.
  for (const char* cond : {"GenerationNotMatch", "MetagenerationMatch", "MetagenerationNotMatch"}) {
    Conditions c;
    if (std::string_view(cond) == "GenerationNotMatch") c.GenerationNotMatch = 3;
    if (std::string_view(cond) == "MetagenerationMatch") c.MetagenerationMatch = 3;
    if (std::string_view(cond) == "MetagenerationNotMatch") c.MetagenerationNotMatch = 3;
    composeObjectRequest req{.dstBucket = "bkt"};
    req.dstObject.name = "joined";
    req.srcs = {{.name = std::string(kObject), .conds = c}};
    auto r = client_->ComposeObject(ctx, req, Opts());
    ASSERT_FALSE(r) << cond;
    EXPECT_NE(r.error().message().find("storage: ComposeFrom source: "), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("not supported"), std::string::npos) << r.error().message();
  }
  // Covers all calls of the test at once: had one of them reached the server before failing, its
  // request would be in the log.
  EXPECT_TRUE(Requests().empty());
}

// Every operation that puts an object name into its path refuses "." and ".." (which a
// normalising proxy would turn into the bucket or its parent) before sending anything.
TEST_F(OperationsTest, DotNamesAreRefusedBeforeSending) {
  const auto ctx = base::Background();
  // Brings both return types to one text. The branch is chosen at compile time because base::Error
  // has no error() member to fall back on in the way a Result does. An accepted call yields
  // "sent", which can't equal the expected message.
  auto err = [](const auto& r) {
    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, base::Error>) {
      return r.message();
    } else {
      return r ? std::string("sent") : r.error().message();
    }
  };
  for (const std::string name : {".", ".."}) {
    SCOPED_TRACE(name);
    const std::string want = "storage: object name \"" + name + "\" is not valid";
    // The bad name is the destination here, and the source in the rewrite below, so the other
    // names in those requests are valid and cannot be the cause of the refusal.
    composeObjectRequest compose{.dstBucket = "bkt"};
    compose.dstObject.name = name;
    compose.srcs = {{.name = std::string(kObject)}};
    rewriteObjectRequest rewrite;
    rewrite.srcObject = {.name = name, .bucket = "bkt"};
    rewrite.dstObject.name = "copy";
    rewrite.dstObject.bucket = "bkt";
    const std::string got[] = {
        err(client_->DeleteObject(ctx, "bkt", name, -1, nullptr, Opts())),
        err(client_->GetObject(ctx, {.bucket = "bkt", .object = name}, Opts())),
        err(client_->UpdateObject(ctx, {.bucket = "bkt", .object = name}, Opts())),
        err(client_->RestoreObject(ctx, {.bucket = "bkt", .object = name, .gen = 7}, Opts())),
        err(client_->MoveObject(ctx, {.bucket = "bkt", .srcObject = std::string(kObject), .dstObject = name}, Opts())),
        err(client_->ComposeObject(ctx, compose, Opts())),
        err(client_->RewriteObject(ctx, rewrite, Opts())),
        err(client_->DeleteObjectACL(ctx, "bkt", name, "allUsers", Opts())),
        err(client_->ListObjectACLs(ctx, "bkt", name, Opts())),
        err(client_->UpdateObjectACL(ctx, "bkt", name, "allUsers", "READER", Opts())),
    };
    // The same message is required from each operation, so callers see one wording wherever the
    // name was rejected.
    for (const std::string& g : got) EXPECT_EQ(g, want);
  }
  EXPECT_TRUE(Requests().empty());
}

// A listing whose next page token repeats the one it was fetched with ends in an error naming the
// token instead of asking for the same page for ever.
TEST_F(OperationsTest, ARepeatedPageTokenEndsTheListing) {
  // The answer has no items, so a single Next has to keep fetching until it finds something or
  // fails. The count of 100 is far above the two requests expected, so a client that kept on
  // asking would show up in the request count.
  Faults(json::array({{{"kind", "answer"}, {"body", {{"items", json::array()}, {"nextPageToken", "again"}}}, {"count", 100}}}));
  Requests();
  auto it = client_->ListObjects(base::Background(), "bkt", nullptr, Opts());
  ObjectAttrs o;
  EXPECT_EQ(it->Next(o).message(), "iterator: the next page token \"again\" is the one the page was fetched with");
  // The first request has no token and gets "again"; the second is sent with "again" and gets it
  // back, which ends the listing.
  EXPECT_EQ(Requests().size(), 2u);
}

// An answer that does not convert fails its attempt, which the retry decision then judges.
TEST_F(OperationsTest, CreateBucketConvertsInsideTheAttempt) {
  // This is valid JSON in a successful answer, but "soon" is not a timestamp, so the failure
  // arises while converting the answer and not from the HTTP status.
  const json answer = {{"name", "new"}, {"retentionPolicy", {{"effectiveTime", "soon"}}}};
  Faults(json::array({{{"kind", "answer"}, {"body", answer}}}));
  Requests();
  auto config = std::make_shared<retryConfig>();
  config->policy = RetryAllCalls;
  std::vector<std::string> judged;
  // Records the errors it is asked about and allows a retry after the first one. A second failure
  // would make the size 2 and stop the call, so the test cannot loop.
  config->shouldRetry = [&judged](const base::Error& err) {
    if (!err) return false;
    judged.push_back(err.message());
    return judged.size() == 1;
  };
  auto r = client_->CreateBucket(base::Background(), "proj", "new", nullptr, std::nullopt,
                                 Opts({std::make_shared<retryOption>(config)}));
  // The fault is used up by the first attempt, so the second reaches the store's normal handling.
  // That gives two requests but just one judged error.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Name, "new");
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_NE(judged[0].find("soon"), std::string::npos) << judged[0];
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(OperationsTest, ComposeSendsTheCRCOnlyWhenAsked) {
  composeObjectRequest req{.dstBucket = "bkt"};
  req.dstObject.name = "joined";
  req.dstObject.attrs.Name = "joined";
  // The checksum is set but sendCRC32C keeps its default, so the body below must have no crc32c.
  // Dropping it silently would be easy to miss, as the call succeeds either way.
  req.dstObject.attrs.CRC32C = 5;
  req.srcs = {{.name = std::string(kObject)}};
  ASSERT_TRUE(client_->ComposeObject(base::Background(), req, Opts()));
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::parse(got[0].body),
            json::parse(R"({"destination":{"bucket":"bkt","name":"joined"},"sourceObjects":[{"name":"dir/a %b"}]})"));
}

TEST_F(OperationsTest, Listings) {
  const auto ctx = base::Background();
  // With the seeded object, two names now start with "dir/", so the delimiter listing has to fold
  // them into one prefix.
  PutObject("bkt", "dir/b", "x");
  PutObject("bkt", "top", "y");
  PutObject("bkt", "sub/one", "z");
  Control("bucket", {{"name", "bkt2"}});
  Requests();

  // Buckets: two pages of one.
  auto bi = client_->ListBuckets(ctx, "proj", Opts());
  // Has to be set before the first Next, which fetches a page with it. With two buckets and a page
  // size of 1, two requests follow.
  bi->PageInfo().MaxSize = 1;
  std::vector<std::string> names;
  BucketAttrs b;
  base::Error err;
  while (!(err = bi->Next(b))) names.push_back(b.Name);
  EXPECT_TRUE(base::Is(err, transport::iterator::kIterationDone)) << err.message();
  EXPECT_EQ(names, (std::vector<std::string>{"bkt", "bkt2"}));
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(QueryOf(got[0]), "alt=json&maxResults=1&pageToken=&prefix=&prettyPrint=false&project=proj&projection=full");
  EXPECT_EQ(QueryOf(got[1]),
            "alt=json&maxResults=1&pageToken=1&prefix=&prettyPrint=false&project=proj&projection=full");

  // Objects: page size 0 sends no maxResults; prefixes follow the objects.
  Query q;
  q.Delimiter = "/";
  q.Projection = Projection::NoACL;
  // SetAttrSelection returns an error, so false means success. The selection narrows the items to
  // their name, but nextPageToken and prefixes stay in the fields parameter, because paging and
  // prefix entries depend on them.
  ASSERT_FALSE(q.SetAttrSelection({"Name"}));
  auto oi = client_->ListObjects(ctx, "bkt", &q, Opts());
  std::vector<std::string> entries;
  ObjectAttrs o;
  while (!(err = oi->Next(o))) entries.push_back(o.Name + "|" + o.Prefix);
  EXPECT_TRUE(base::Is(err, transport::iterator::kIterationDone)) << err.message();
  // An entry fills either Name or Prefix, so the "|" shows which one it was. "top" is the one name
  // without a "/"; the other three collapse into two prefixes.
  EXPECT_EQ(entries, (std::vector<std::string>{"top|", "|dir/", "|sub/"}));
  got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Path(got[0]), "/storage/v1/b/bkt/o");
  EXPECT_EQ(QueryOf(got[0]),
            "alt=json&delimiter=%2F&endOffset=&fields=nextPageToken%2Cprefixes%2Citems%28name%29&"
            "includeTrailingDelimiter=false&pageToken=&prefix=&prettyPrint=false&projection=noAcl&startOffset=&"
            "versions=false");

  // A failed fetch comes back from every later Next.
  Faults(json::array({{{"kind", "status"}, {"code", 400}}}));
  auto failing = client_->ListObjects(ctx, "bkt", nullptr, Opts());
  base::Error first = failing->Next(o);
  const auto* api = base::As<transport::halvaneapi::Error>(first);
  ASSERT_NE(api, nullptr) << first.message();
  EXPECT_EQ(api->Code, 400);
  // The fault covers one request, so a second fetch would have succeeded. Getting the same message
  // with one logged request shows that the iterator keeps its error.
  EXPECT_EQ(failing->Next(o).message(), first.message());
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(OperationsTest, AccessListRetries) {
  const auto ctx = base::Background();
  // One 503 for one request: a call that retries then succeeds with two logged requests, and a
  // call that does not fails with one. The fault has to be set again before each call.
  const json once = json::array({{{"kind", "status"}, {"code", 503}}});
  Faults(once);
  Requests();
  EXPECT_TRUE(client_->ListBucketACLs(ctx, "bkt", Opts()));
  EXPECT_EQ(Requests().size(), 2u);
  Faults(once);
  EXPECT_TRUE(client_->ListDefaultObjectACLs(ctx, "bkt", Opts()));
  EXPECT_EQ(Requests().size(), 2u);
  Faults(once);
  // Unlike the two bucket-level lists, this one is not retried by default, so the 503 comes back
  // after a single request. Marking the call idempotent below brings the retry back.
  auto r = client_->ListObjectACLs(ctx, "bkt", kObject, Opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(Requests().size(), 1u);
  Faults(once);
  EXPECT_TRUE(client_->ListObjectACLs(ctx, "bkt", kObject, Opts({std::make_shared<idempotentOption>(true)})));
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(OperationsTest, RewriteInTwoCalls) {
  const auto ctx = base::Background();
  // Two different 32-byte keys, so that swapping source and destination would be noticed in the
  // headers.
  const base::Bytes dstKey(32, 1), srcKey(32, 2);
  rewriteObjectRequest req;
  req.srcObject = {.name = std::string(kObject), .bucket = "bkt", .gen = 7, .encryptionKey = srcKey};
  req.dstObject.name = "copy";
  req.dstObject.bucket = "bkt";
  req.dstObject.keyName = "kms-key";
  req.dstObject.encryptionKey = dstKey;
  req.dstObject.attrs.ContentType = "text/plain";
  req.maxBytesRewrittenPerCall = 1048576;
  Requests();
  auto first = client_->RewriteObject(ctx, req, Opts());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->done);
  // The first call reports 2 of 5 bytes and the second 5, so written is a running total and not
  // the amount of one call. The resource is absent until done is true.
  EXPECT_EQ(first->written, 2);
  EXPECT_EQ(first->size, 5);
  EXPECT_EQ(first->token, "rewrite-token-1");
  EXPECT_FALSE(first->resource);
  // Continuing is up to the caller: the token goes back in an otherwise unchanged request, and the
  // second query differs from the first by rewriteToken alone.
  req.token = first->token;
  auto second = client_->RewriteObject(ctx, req, Opts());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->done);
  EXPECT_EQ(second->written, 5);
  ASSERT_TRUE(second->resource);
  EXPECT_EQ(second->resource->Name, "copy");

  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Path(got[0]), "/storage/v1/b/bkt/o/" + std::string(kObjectSegment) + "/rewriteTo/b/bkt/o/copy");
  EXPECT_EQ(QueryOf(got[0]),
            "alt=json&destinationKmsKeyName=kms-key&maxBytesRewrittenPerCall=1048576&prettyPrint=false&"
            "projection=full&sourceGeneration=7");
  EXPECT_EQ(QueryOf(got[1]),
            "alt=json&destinationKmsKeyName=kms-key&maxBytesRewrittenPerCall=1048576&prettyPrint=false&"
            "projection=full&rewriteToken=rewrite-token-1&sourceGeneration=7");
  EXPECT_EQ(json::parse(got[0].body), json::parse(R"({"contentType":"text/plain"})"));
  std::map<std::string, std::string> keyHeaders;
  // Reads the second request, which shows that the keys are sent again with the continuation.
  // Names are lowercased because HTTP header names are case-insensitive.
  for (const auto& [k, v] : got[1].headers) {
    std::string lower = k;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.starts_with("x-hlvn-") && lower.find("encryption") != std::string::npos) keyHeaders[lower] = v;
  }
  const std::string dst64 = base::base64::Encode(dstKey), src64 = base::base64::Encode(srcKey);
  // Checked before the lookups, since operator[] on a map inserts an empty value for a missing
  // name. Four of the six headers are compared below; the other two are covered by this count.
  EXPECT_EQ(keyHeaders.size(), 6u);
  EXPECT_EQ(keyHeaders["x-hlvn-encryption-key"], dst64);
  EXPECT_EQ(keyHeaders["x-hlvn-copy-source-encryption-key"], src64);
  EXPECT_EQ(keyHeaders["x-hlvn-encryption-algorithm"], "AES256");
  EXPECT_EQ(keyHeaders["x-hlvn-copy-source-encryption-algorithm"], "AES256");
}

// Each attempt names the call's invocation and its own count beside the support layer's value.
TEST_F(OperationsTest, AttemptHeaders) {
  Faults(json::array({{{"kind", "status"}, {"code", 503}}}));
  Requests();
  ASSERT_TRUE(client_->ListBucketACLs(base::Background(), "bkt", Opts()));
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    std::string value;
    for (const auto& [k, v] : got[i].headers) {
      std::string lower = k;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Appends each value with a closing "|", so a header sent more than once is kept whole and
      // the last check can require that its text ends a value.
      if (lower == "x-hlvn-api-client") value += v + "|";
    }
    // The loop counts from 0 and the header from 1: the attempt that got the 503 carries 1 and the
    // retry carries 2.
    EXPECT_NE(value.find("hmtx-attempt-count/" + std::to_string(i + 1)), std::string::npos) << value;
    EXPECT_NE(value.find("hmtx-invocation-id/"), std::string::npos) << value;
    EXPECT_NE(value.find("hvx-go/"), std::string::npos) << value;
    EXPECT_NE(value.find(" hkvw/0.292.0|"), std::string::npos) << value;
  }
}

}  // namespace
}  // namespace cloud::storage
