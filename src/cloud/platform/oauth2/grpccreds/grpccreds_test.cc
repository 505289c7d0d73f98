/*
 * Checks the credentials in two ways: through real calls to an in-process gRPC server, and by
 * calling the plugin directly with a made-up authentication context. The fixture serves one
 * recording service on a plaintext and a TLS port, so a test can compare what the client was told
 * with what reached the server. Token sources that count or fail show whether a token was asked
 * for at all. The direct tests cover channel levels that the two real ports do not offer.
 */
#include "cloud/platform/oauth2/grpccreds/grpccreds.h"

#include <grpc/grpc_security_constants.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/testutil/read_file.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.grpc.pb.h"

namespace cloud::platform::oauth2::grpccreds {
namespace {

namespace testpb = halvane::apierror::testing;

using base::testutil::ReadFile;

// Answers OK and records the "authorization" values of each call.
class RecordingService final : public testpb::Failing::Service {
 public:
  grpc::Status Fail(grpc::ServerContext* ctx, const testpb::FailRequest*, testpb::FailResponse*) override {
    // Handlers run on the server's threads while the test thread reads through calls(), so both
    // take the lock.
    std::lock_guard lock(mu_);
    std::vector<std::string> values;
    // The whole range is kept: a call without the header records an empty list, and a header sent
    // twice records two values.
    auto [from, to] = ctx->client_metadata().equal_range("authorization");
    for (auto it = from; it != to; ++it) values.emplace_back(it->second.data(), it->second.size());
    calls_.push_back(values);
    return grpc::Status::OK;
  }
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so the caller can look at it while the server goes on.
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> calls_;
};

// One server on 127.0.0.1 with a plaintext and a TLS port (the local CA's server certificate).
class PerCallCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    const cloud::testing::LocalCA& ca = cloud::testing::TestCA();
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ReadFile(ca.server_key), ReadFile(ca.server_cert)});
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port. The chosen number is written to plain_port_ when
    // the server starts, so it is not usable before BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &plain_port_);
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &tls_port_);
    // The server keeps only a pointer to the service and does not own it.
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override { server_->Shutdown(); }

  std::shared_ptr<grpc::Channel> TLSChannel() {
    grpc::SslCredentialsOptions tls;
    // The test CA is the only root, so the handshake succeeds just for a certificate that it
    // issued.
    tls.pem_root_certs = ReadFile(cloud::testing::TestCA().ca_cert);
    return grpc::CreateChannel("127.0.0.1:" + std::to_string(tls_port_), grpc::SslCredentials(tls));
  }
  std::shared_ptr<grpc::Channel> PlainChannel() {
    return grpc::CreateChannel("127.0.0.1:" + std::to_string(plain_port_), grpc::InsecureChannelCredentials());
  }
  grpc::Status Call(const std::shared_ptr<grpc::Channel>& channel, std::shared_ptr<grpc::CallCredentials> creds) {
    grpc::ClientContext ctx;
    ctx.set_credentials(std::move(creds));
    // Bounds the wait, so that a call that never finishes fails the test instead of hanging it.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    testpb::FailResponse resp;
    return testpb::Failing::NewStub(channel)->Fail(&ctx, testpb::FailRequest(), &resp);
  }

  // Declared before server_ and so destroyed after it: the server must not outlive the service it
  // points to.
  RecordingService service_;
  std::unique_ptr<grpc::Server> server_;
  int plain_port_ = 0;
  int tls_port_ = 0;
};

// One source serves both calls, so its counter tells whether the plaintext call asked for a token
// too.
TEST_F(PerCallCredentials, BearerTokenOnATLSCallNothingOnAPlaintextOne) {
  std::atomic<int> asked{0};
  auto source = std::make_shared<const TokenSourceFunc>([&asked]() -> base::Result<Token> {
    ++asked;
    // The number in the token ties it to its fetch: the first is "tok-1", and a second fetch would
    // show as "tok-2".
    return Token{.AccessToken = "tok-" + std::to_string(asked.load())};
  });
  const grpc::Status tls = Call(TLSChannel(), TokenSourceCredentials(source));
  ASSERT_TRUE(tls.ok()) << tls.error_message();
  const grpc::Status plain = Call(PlainChannel(), TokenSourceCredentials(source));
  EXPECT_FALSE(plain.ok());

  auto calls = service_.calls();
  // One recorded call means that the plaintext call never reached the service, though that port is
  // served as well.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"Bearer tok-1"});
  // Still 1 after two calls: the plaintext one was refused before the source was asked.
  EXPECT_EQ(asked.load(), 1);
}

// Follows a source's error to the caller: its text must survive gRPC's wrapping, and the
// conversion must change the code but not the message.
TEST_F(PerCallCredentials, ATokenFailureFailsTheCallWithoutSendingIt) {
  auto source = std::make_shared<const TokenSourceFunc>(
      []() -> base::Result<Token> { return base::Fail(base::Error("oauth2: \"invalid_grant\"")); });
  const grpc::Status st = Call(TLSChannel(), TokenSourceCredentials(source));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error_message().find("invalid_grant"), std::string::npos) << st.error_message();
  EXPECT_TRUE(service_.calls().empty());
  // gRPC reports it as UNAVAILABLE; the credentials' failure is told apart from a server's.
  const grpc::Status told = CredentialsFailureAsUnauthenticated(st);
  EXPECT_EQ(told.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(told.error_message(), st.error_message());
  // The counterexample has the same code but not the plugin's prefix, so it must come back
  // unchanged.
  const grpc::Status server(grpc::StatusCode::UNAVAILABLE, "backend down");
  EXPECT_EQ(CredentialsFailureAsUnauthenticated(server).error_code(), grpc::StatusCode::UNAVAILABLE);
}

// An authentication context that reports the given properties.
class FakeAuthContext final : public grpc::AuthContext {
 public:
  explicit FakeAuthContext(std::multimap<std::string, std::string> properties) : properties_(std::move(properties)) {}
  bool IsPeerAuthenticated() const override { return false; }
  std::vector<grpc::string_ref> GetPeerIdentity() const override { return {}; }
  std::string GetPeerIdentityPropertyName() const override { return ""; }
  std::vector<grpc::string_ref> FindPropertyValues(const std::string& name) const override {
    std::vector<grpc::string_ref> out;
    auto [from, to] = properties_.equal_range(name);
    // The references point into properties_, so they are valid only while this context lives.
    for (auto it = from; it != to; ++it) out.emplace_back(it->second);
    return out;
  }
  // Two default iterators stand for an empty range; the plugin looks properties up by name and
  // does not iterate.
  grpc::AuthPropertyIterator begin() const override { return Iterator(); }
  grpc::AuthPropertyIterator end() const override { return Iterator(); }
  void AddProperty(const std::string&, const grpc::string_ref&) override {}
  bool SetPeerIdentityPropertyName(const std::string&) override { return false; }

 private:
  // The base class's default constructor is protected, so a derived type is needed to make one.
  struct Iterator : grpc::AuthPropertyIterator {};
  std::multimap<std::string, std::string> properties_;
};

// Calls the plugin without a channel. For each level, the status, the number of fetches and the
// metadata must agree: a refusal leaves the source unasked and the metadata empty.
TEST(TokenSourcePlugin, RefusesAChannelThatReportsLessThanPrivacyAndIntegrity) {
  struct Case {
    const char* level;  // null: none reported
    bool sent;
  };
  const Case cases[] = {{nullptr, true},
                        {"TSI_PRIVACY_AND_INTEGRITY", true},
                        {"TSI_INTEGRITY_ONLY", false},
                        {"TSI_SECURITY_NONE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "none");
    std::atomic<int> asked{0};
    TokenSourcePlugin plugin(std::make_shared<const TokenSourceFunc>([&asked]() -> base::Result<Token> {
      ++asked;
      return Token{.AccessToken = "t", .TokenType = "bearer"};
    }));
    std::multimap<std::string, std::string> properties;
    if (c.level) properties.emplace(GRPC_TRANSPORT_SECURITY_LEVEL_PROPERTY_NAME, c.level);
    std::multimap<grpc::string, grpc::string> metadata;
    // The temporary context lives until the end of this statement, long enough for the call that
    // reads from it.
    const grpc::Status st = plugin.GetMetadata("https://svc.example/", "M", FakeAuthContext(properties), &metadata);
    EXPECT_EQ(st.ok(), c.sent) << st.error_message();
    EXPECT_EQ(asked.load(), c.sent ? 1 : 0);
    if (c.sent) {
      // The source said "bearer"; the header carries the capitalised scheme.
      EXPECT_EQ(metadata, (std::multimap<grpc::string, grpc::string>{{"authorization", "Bearer t"}}));
    } else {
      EXPECT_TRUE(metadata.empty());
    }
  }
}

}  // namespace
}  // namespace cloud::platform::oauth2::grpccreds
