// The service-account, IAM-policy and HMAC-key operations against the loopback object store's
// JSON API: what the store received and what the operation returned.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/storage/http_client.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/iterator/iterator.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using nlohmann::json;
using ::cloud::testing::ScopedEnv;

// Runs the access operations of the storage client against a local fake object store and checks
// both sides of each exchange: the request as logged and the value returned. SetUp starts a new
// server per test, points a client at it and creates the bucket "bkt". Tests then either let the
// store behave as usual or queue a canned JSON body with Answer, to reach replies that the store
// would not give by itself. Requests hands out the log in slices, so a test that counts requests
// must first drain those of its earlier steps.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::PythonServer::Start("object_store.py", {}, false).value();
    // The variable has to be set before the client is built, since that is how the client is led
    // to the loopback server. `env` is local, so it lasts only until SetUp returns.
    ScopedEnv env("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(server_->port()));
    base::Result<std::unique_ptr<httpStorageClient>> c = newHTTPStorageClient(base::Background(), {});
    ASSERT_TRUE(c) << c.error().message();
    client_ = std::move(*c);
    // The IAM and notification tests address this bucket by name. It is created through the
    // control path, so it does not use the client under test.
    Control("bucket", {{"name", "bkt"}});
  }

  // ASSERT_TRUE returns only from this function, not from the test that called it; a failed
  // control post is reported, but the test goes on.
  void Control(std::string_view what, const json& doc) {
    base::Result<http::Response> res =
        hc_.Post(base::Background(), server_->URL("/_control/" + std::string(what)), "application/json", doc.dump());
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status_code, 200);
    (void)http::ReadAll(*res->body);
    (void)res->body->Close();
  }
  // The next JSON API request is answered 200 with `body`.
  void Answer(const json& body) { Control("faults", json::array({{{"kind", "answer"}, {"body", body}}})); }

  // The requests logged since the last call.
  std::vector<testing::LoggedRequest> Requests() {
    // seen_ marks how much of the log was handed out. After three creations it is 3, and a get and
    // an update then yield just entries 3 and 4. Control posts do not show up: the service account
    // test expects one request although SetUp has posted already.
    std::vector<testing::LoggedRequest> all = server_->Log();
    std::vector<testing::LoggedRequest> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  // The query is returned still escaped, so expectations must use the escaped form, such as
  // "sa%40x" for "sa@x".
  static std::string Query(const testing::LoggedRequest& r) {
    const std::size_t q = r.target.find('?');
    return q == std::string::npos ? "" : r.target.substr(q + 1);
  }
  static bool Has(const std::string& query, std::string_view pair) {
    // Putting "&" around both sides makes the match cover a whole pair: "pageToken=2" is found in
    // "a=b&pageToken=2" but not in "pageToken=20".
    return ("&" + query + "&").find("&" + std::string(pair) + "&") != std::string::npos;
  }

  // Members are destroyed in reverse order, so both clients go away before the server they talk
  // to.
  std::unique_ptr<testing::PythonServer> server_;
  std::unique_ptr<httpStorageClient> client_;
  http::Client hc_{std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr})};
  std::size_t seen_ = 0;
};

// Options that bill a call to "payer"; a request that honours them shows "userProject=payer" in
// its query.
std::vector<storageOptionPtr> UserProject() { return {std::make_shared<userProjectOption>("payer")}; }

// The option is passed in and must have no effect, which sets this operation apart from the others
// that take it.
TEST_F(AccessTest, ServiceAccountSendsNoUserProject) {
  base::Result<std::string> email = client_->GetServiceAccount(base::Background(), "proj", UserProject());
  ASSERT_TRUE(email) << email.error().message();
  EXPECT_EQ(*email, "svc-proj@storage.example");
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  // The path is compared without its query, so other parameters don't matter. If there is no "?",
  // find gives npos and substr keeps the whole target.
  EXPECT_EQ(got[0].target.substr(0, got[0].target.find('?')), "/storage/v1/projects/proj/serviceAccount");
  EXPECT_EQ(Query(got[0]).find("userProject"), std::string::npos) << got[0].target;
}

// The steps build on one another: the three keys created first are read, updated, deleted and
// listed later, so moving a step changes what the following ones expect.
TEST_F(AccessTest, HMACKeyLifecycle) {
  const auto ctx = base::Background();
  base::Result<HMACKey> created = client_->CreateHMACKey(ctx, "proj", "sa@x", UserProject());
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Secret, "secret-1");
  EXPECT_EQ(created->AccessID, "AK1");
  EXPECT_EQ(created->State, "ACTIVE");
  EXPECT_FALSE(created->UpdatedTime.IsZero());
  // The printed form never shows the secret.
  EXPECT_EQ(base::Sprintf("%v", *created).find("secret-1"), std::string::npos);
  EXPECT_NE(base::Sprintf("%v", *created).find("AK1"), std::string::npos);
  ASSERT_TRUE(client_->CreateHMACKey(ctx, "proj", "sa@x", {}));
  // The store now holds AK1 and AK2 for sa@x and AK3 for other@x. The listings below depend on
  // this split.
  ASSERT_TRUE(client_->CreateHMACKey(ctx, "proj", "other@x", {}));
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(Has(Query(got[0]), "serviceAccountEmail=sa%40x")) << got[0].target;
  EXPECT_TRUE(Has(Query(got[0]), "userProject=payer")) << got[0].target;

  base::Result<HMACKey> key = client_->GetHMACKey(ctx, "proj", "AK1", {});
  ASSERT_TRUE(key) << key.error().message();
  // Reading a key gives its metadata only, so the secret seen at creation is gone.
  EXPECT_EQ(key->Secret, "");
  EXPECT_EQ(key->ServiceAccountEmail, "sa@x");

  base::Result<HMACKey> updated = client_->UpdateHMACKey(ctx, "proj", "ignored@x", "AK1",
                                                         {.State = "INACTIVE", .Etag = "e1"}, {});
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->State, "INACTIVE");
  EXPECT_EQ(updated->Secret, "");
  got = Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "PUT");
  // The whole body is compared, which also shows that the "ignored@x" argument is not sent in it.
  EXPECT_EQ(json::parse(got[1].body), json({{"etag", "e1"}, {"state", "INACTIVE"}}));

  ASSERT_FALSE(client_->DeleteHMACKey(ctx, "proj", "AK2", {}));
  // Deletion keeps the record and changes its state, which is why the key can still be read and
  // can still appear in a listing.
  EXPECT_EQ(client_->GetHMACKey(ctx, "proj", "AK2", {})->State, "DELETED");
  // Drops the delete and get requests from the log so that the page count below starts from
  // nothing.
  Requests();

  // Paged two keys at a time; the first fetch sends no page token.
  std::unique_ptr<HMACKeysIterator> it = client_->ListHMACKeys(ctx, "proj", "", true, {});
  // Takes effect because nothing is fetched before the first Next. Three keys at two a page make
  // two requests: AK1 and AK2, then AK3.
  it->PageInfo().MaxSize = 2;
  std::vector<std::string> ids;
  HMACKey k;
  base::Error err;
  while (!(err = it->Next(k))) {
    ids.push_back(k.AccessID);
    EXPECT_EQ(k.Secret, "");
  }
  // The loop stops on any error, so this tells a finished listing from a failed one.
  EXPECT_TRUE(base::Is(err, transport::iterator::kIterationDone)) << err.message();
  EXPECT_EQ(ids, (std::vector<std::string>{"AK1", "AK2", "AK3"}));
  got = Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Query(got[0]).find("pageToken"), std::string::npos) << got[0].target;
  EXPECT_TRUE(Has(Query(got[0]), "showDeletedKeys=true")) << got[0].target;
  // The second request must carry the token that came with the first page.
  EXPECT_TRUE(Has(Query(got[1]), "pageToken=2")) << got[1].target;

  // Filtered by account, deleted keys left out.
  it = client_->ListHMACKeys(ctx, "proj", "sa@x", false, {});
  ids.clear();
  while (!it->Next(k)) ids.push_back(k.AccessID);
  // AK2 is left out as deleted and AK3 as belonging to other@x.
  EXPECT_EQ(ids, (std::vector<std::string>{"AK1"}));
  got = Requests();
  ASSERT_EQ(got.size(), 1u);
  // The flag is left off when false, not sent as "showDeletedKeys=false".
  EXPECT_EQ(Query(got[0]).find("showDeletedKeys"), std::string::npos) << got[0].target;
}

// Pins down which operations tolerate metadata without an update time: get and update fail, create
// and list return a zero time. Answer serves one request, so it is called again before each
// operation.
TEST_F(AccessTest, AMissingUpdatedTime) {
  const json md = {{"accessId", "AK9"}, {"projectId", "proj"}, {"timeCreated", "2026-12-01T10:00:00Z"}};
  const auto ctx = base::Background();
  Answer(md);
  base::Result<HMACKey> got = client_->GetHMACKey(ctx, "proj", "AK9", {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("field UpdatedTime: ")) << got.error().message();
  Answer(md);
  got = client_->UpdateHMACKey(ctx, "proj", "", "AK9", {.State = "ACTIVE"}, {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("field UpdatedTime: ")) << got.error().message();

  Answer({{"secret", "s"}, {"metadata", md}});
  got = client_->CreateHMACKey(ctx, "proj", "sa@x", {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->UpdatedTime.IsZero());
  EXPECT_EQ(got->Secret, "s");

  Answer({{"items", json::array({md})}});
  std::unique_ptr<HMACKeysIterator> it = client_->ListHMACKeys(ctx, "proj", "", false, {});
  HMACKey k;
  // Next returns an error that is false on success, so ASSERT_FALSE here means that a key was
  // delivered.
  ASSERT_FALSE(it->Next(k));
  EXPECT_TRUE(k.UpdatedTime.IsZero());

  // No metadata, or a bad creation time, fails everywhere.
  Answer({{"secret", "s"}});
  got = client_->CreateHMACKey(ctx, "proj", "sa@x", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "field Metadata cannot be nil");
  Answer({{"secret", "s"}, {"metadata", {{"timeCreated", "yesterday"}}}});
  got = client_->CreateHMACKey(ctx, "proj", "sa@x", {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("field CreatedTime: ")) << got.error().message();
}

// Writes a policy, checks the JSON that was sent, then reads it back, so both conversion
// directions are covered by one pair of bindings, one with a condition and one without.
TEST_F(AccessTest, IamPolicyKeepsVersionAndConditions) {
  const auto ctx = base::Background();
  iam::Policy p;
  p.version = 3;
  p.etag = {'C', 'A', 'E', '='};
  p.bindings.push_back({.role = "roles/storage.objectViewer", .members = {"user:a@x", "group:g@x"}});
  p.bindings.push_back({.role = "roles/storage.admin",
                        .members = {"user:b@x"},
                        .condition = iam::Expr{.expression = "request.time < timestamp(\"2027-01-01T00:00:00Z\")",
                                               .title = "until 2027",
                                               .description = "temporary",
                                               .location = ""}});
  ASSERT_FALSE(client_->SetIamPolicy(ctx, "bkt", p, UserProject()));
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_TRUE(Has(Query(got[0]), "userProject=payer")) << got[0].target;
  const json sent = json::parse(got[0].body);
  EXPECT_EQ(sent["version"], 3);
  // The four etag bytes arrive as the same text, which shows that they are not base64 encoded a
  // second time.
  EXPECT_EQ(sent["etag"], "CAE=");
  EXPECT_EQ(sent["bindings"][1]["condition"]["title"], "until 2027");
  // The field must be absent altogether, not present and empty, for a binding that has no
  // condition.
  EXPECT_FALSE(sent["bindings"][0].contains("condition"));

  base::Result<iam::Policy> back = client_->GetIamPolicy(ctx, "bkt", 3, {});
  ASSERT_TRUE(back) << back.error().message();
  got = Requests();
  EXPECT_TRUE(Has(Query(got[0]), "optionsRequestedPolicyVersion=3")) << got[0].target;
  EXPECT_EQ(back->version, 3);
  // Differs from the "CAE=" that was written: the store gave the policy a new etag, and the read
  // returns that one rather than echoing the caller's.
  EXPECT_EQ(std::string(back->etag.begin(), back->etag.end()), "CAI=");
  ASSERT_EQ(back->bindings.size(), 2u);
  EXPECT_EQ(back->bindings[0].members, p.bindings[0].members);
  EXPECT_FALSE(back->bindings[0].condition);
  ASSERT_TRUE(back->bindings[1].condition);
  EXPECT_EQ(back->bindings[1].condition->expression, p.bindings[1].condition->expression);
  EXPECT_EQ(back->bindings[1].condition->description, "temporary");

  base::Result<std::vector<std::string>> perms =
      client_->TestIamPermissions(ctx, "bkt", {"storage.objects.get", "other.thing", "storage.buckets.get"}, {});
  ASSERT_TRUE(perms) << perms.error().message();
  // "other.thing" is dropped from the answer without an error, and the remaining two keep the
  // order in which they were asked.
  EXPECT_EQ(*perms, (std::vector<std::string>{"storage.objects.get", "storage.buckets.get"}));
  got = Requests();
  const std::string q = Query(got[0]);
  // The permissions travel as a repeated parameter, one pair for each, not as one joined value.
  EXPECT_TRUE(Has(q, "permissions=storage.objects.get") && Has(q, "permissions=other.thing") &&
              Has(q, "permissions=storage.buckets.get"))
      << q;
}

TEST_F(AccessTest, Notifications) {
  const auto ctx = base::Background();
  const std::string host = deployment::Get().messaging_host;
  // In place before the first operation, so that the spans of all four calls below are captured.
  telemetry::testing::ScopedRecorder recorder;
  Notification n{.TopicID = "events",
                 .TopicProjectID = "tp",
                 .EventTypes = {"OBJECT_FINALIZE", "OBJECT_DELETE"},
                 .ObjectNamePrefix = "logs/",
                 .CustomAttributes = {{"k", "v"}},
                 .PayloadFormat = "JSON_API_V1"};
  base::Result<Notification> made = client_->CreateNotification(ctx, "bkt", n, UserProject());
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->ID, "1");
  EXPECT_EQ(made->TopicID, "events");
  EXPECT_EQ(made->TopicProjectID, "tp");
  EXPECT_EQ(made->EventTypes, n.EventTypes);
  EXPECT_EQ(made->CustomAttributes, n.CustomAttributes);
  std::vector<testing::LoggedRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  const json sent = json::parse(got[0].body);
  // The topic is assembled from the project "tp" and the ID "events"; the answer checked above was
  // split back into the same two parts.
  EXPECT_EQ(sent["topic"], "//" + host + "/projects/tp/topics/events");
  EXPECT_EQ(sent["object_name_prefix"], "logs/");
  EXPECT_TRUE(Has(Query(got[0]), "userProject=payer")) << got[0].target;

  // A topic of another form gives "?"; of two entries with one id the later stays; the host's
  // dots are taken literally.
  std::string otherHost = host;
  // Builds a host that differs only at the dots: "a.b" becomes "axb". A pattern with unescaped
  // dots would still match it, so entry 9 catches a missing escape.
  std::replace(otherHost.begin(), otherHost.end(), '.', 'x');
  Answer({{"items", json::array({{{"id", "7"}, {"topic", "//" + host + "/projects/p1/topics/t1"}},
                                 {{"id", "8"}, {"topic", "projects/p/topics/t"}},
                                 {{"id", "9"}, {"topic", "//" + otherHost + "/projects/p/topics/t"}},
                                 {{"id", "7"}, {"topic", "//" + host + "/projects/p2/topics/t2/extra"}}})}});
  base::Result<std::map<std::string, Notification>> all = client_->ListNotifications(ctx, "bkt", {});
  ASSERT_TRUE(all) << all.error().message();
  // Four entries come in and three remain, because ID 7 occurs twice. The later one wins with "p2"
  // and "t2", and its trailing "/extra" is not taken into the topic ID.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at("7").TopicProjectID, "p2");
  EXPECT_EQ(all->at("7").TopicID, "t2");
  EXPECT_EQ(all->at("8").TopicID, "?");
  EXPECT_EQ(all->at("8").TopicProjectID, "?");
  // A host without dots is unchanged by the replacement, so the topic then matches and gives "t".
  EXPECT_EQ(all->at("9").TopicID, host.find('.') == std::string::npos ? "t" : "?");

  EXPECT_FALSE(client_->DeleteNotification(ctx, "bkt", "1", {}));
  // The same ID is deleted twice: the first call succeeds, the second finds nothing and must
  // report an error. This also provides the failing span checked below.
  base::Error err = client_->DeleteNotification(ctx, "bkt", "1", {});
  EXPECT_TRUE(err);

  // The library's own spans (the transport records its requests' spans beside them).
  std::vector<telemetry::testing::SpanRecord> spans;
  for (const auto& sp : recorder->Spans()) {
    if (sp.name.starts_with(spanName("httpStorageClient."))) spans.push_back(sp);
  }
  // One span for the creation, one for the listing and two for the deletions, in call order. A
  // successful call leaves its status unset rather than marking it OK; the failed deletion is
  // marked as an error, and both kinds must have been ended.
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].name, spanName("httpStorageClient.CreateNotification"));
  EXPECT_EQ(spans[1].name, spanName("httpStorageClient.ListNotifications"));
  EXPECT_EQ(spans[2].name, spanName("httpStorageClient.DeleteNotification"));
  EXPECT_EQ(spans[2].status, telemetry::StatusCode::kUnset);
  EXPECT_EQ(spans[3].status, telemetry::StatusCode::kError);
  for (const auto& sp : spans) EXPECT_TRUE(sp.ended) << sp.name;
}

}  // namespace
}  // namespace cloud::storage
