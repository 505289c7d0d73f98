// Invoke against a real gRPC server over TLS on loopback.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/grpcstatus/grpcstatus.h"
#include "base/testutil/read_file.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.grpc.pb.h"
#include "cloud/transport/hurm/invoke.h"

namespace cloud::transport::hurm {
namespace {

namespace testpb = halvane::apierror::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

using base::testutil::ReadFile;

// Answers UNAVAILABLE to the first `failures` calls, then OK; counts the calls.
class FlakyService final : public testpb::Failing::Service {
 public:
  explicit FlakyService(int failures) : failures_(failures) {}
  grpc::Status Fail(grpc::ServerContext*, const testpb::FailRequest*, testpb::FailResponse*) override {
    // gRPC runs this handler on one of its own threads while the test reads calls() from another,
    // so both go through the lock.
    std::lock_guard lock(mu_);
    // The count is raised before it is compared: with failures_ at 2, calls 1 and 2 are turned
    // away and call 3 succeeds.
    return ++calls_ <= failures_ ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "try later") : grpc::Status::OK;
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  const int failures_;
  int calls_ = 0;
};

// Gives each test its own server on a free port. attempts_ counts what the client tried and
// service_.calls() what reached the handler, so the two together show whether a failure came
// before or after the handshake.
class InvokeOverTLS : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::LocalCA& ca = testing::TestCA();
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ReadFile(ca.server_key), ReadFile(ca.server_cert)});
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. BuildAndStart writes the choice to port_, so Call
    // works only after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override { server_->Shutdown(); }

  // Runs the Fail method through Invoke with the key-management retry option, over a channel
  // that trusts `roots` only, and a sleep that records its pauses without waiting.
  base::Error Call(const std::string& roots) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = roots;
    auto stub = testpb::Failing::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::SslCredentials(tls)));
    const APICall call = [&](const base::ContextPtr& ctx, CallSettings settings) {
      ++attempts_;
      // A ClientContext serves a single RPC, so each attempt needs a new one.
      grpc::ClientContext client;
      // The deadline is dereferenced without a check, so the context must have one; the
      // WithTimeout at the end of Call provides it.
      client.set_deadline(*ctx->Deadline());
      for (const auto& opt : settings.GRPC) opt(client);
      testpb::FailResponse resp;
      const grpc::Status st = stub->Fail(&client, testpb::FailRequest(), &resp);
      // The error keeps the status code, which is what the retry option compares with 14 and 4.
      return st.ok() ? base::Error()
                     : base::grpcstatus::StatusError(st.error_code(), st.error_message(), st.error_details());
    };
    CallSettings settings;
    WithRetry([] { return OnCodes({14, 4}, Backoff(milliseconds(100), seconds(60), 1.3)); })->Resolve(settings);
    const SleepFunc sleep = [&](const base::ContextPtr&, base::Duration d) {
      pauses_.push_back(d);
      // A bound on a loop that should have ended long before.
      return pauses_.size() > 10 ? base::Error(base::kErrDeadlineExceeded) : base::Error();
    };
    auto [ctx, cancel] = base::WithTimeout(base::Background(), seconds(60));
    return invoke(ctx, call, settings, sleep);
  }

  // Declared before server_ and so destroyed after it: the builder was given only a raw pointer to
  // the service.
  FlakyService service_{2};
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  int attempts_ = 0;
  std::vector<base::Duration> pauses_;
};

TEST_F(InvokeOverTLS, AServerFromAnUntrustedCAIsTriedOnce) {
  const base::Error err = Call(testing::TestCA().other_ca_pem);
  EXPECT_EQ(attempts_, 1) << err.message();
  EXPECT_TRUE(pauses_.empty());
  // The service also answers UNAVAILABLE at first, so a count of zero proves that the code below
  // came from the client's failed handshake.
  EXPECT_EQ(service_.calls(), 0);
  // UNAVAILABLE, a code the option retries, yet returned unconverted after the one attempt.
  EXPECT_EQ(base::grpcstatus::StatusCode(err), 14) << err.message();
  EXPECT_EQ(base::As<apierror::APIError>(err), nullptr);
  EXPECT_NE(err.message().find("certificate verify failed"), std::string::npos) << err.message();
}

TEST_F(InvokeOverTLS, ATrustedServersUnavailableAnswersAreRetried) {
  const base::Error err = Call(testing::TestCA().ca_pem);
  EXPECT_FALSE(err) << err.message();
  // Two refusals and one success make three attempts with two pauses between them. Only the number
  // of pauses is checked, because their lengths are drawn at random and nothing here fixes the
  // draw.
  EXPECT_EQ(attempts_, 3);
  EXPECT_EQ(service_.calls(), 3);
  EXPECT_EQ(pauses_.size(), 2u);
}

}  // namespace
}  // namespace cloud::transport::hurm
