/*
 * Drives whole runs of the tool against a gRPC server on loopback and checks the order of flow
 * calls, the console text, the log and the deadlines. Most tests put a recorder in place of the
 * real flows; it notes each call and returns an outcome the test chose. The server answers the
 * session id request alone, enough to prove that the connection works. Options belong to the
 * process, so SetUp resets the ones that steer a run and points ip at the server before each test.
 */
#include "offline/external/attest/client/run.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <utility>

#include "base/clock.h"
#include "base/flag/flag.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "offline/external/attest/client/tool.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/serve_for_test.h"

namespace offline::external::attest::client {
namespace {

// The tool's own start-up step, once per test process.
const Options& TestOptions() {
  // Other tests of this binary may have set the tool up already.
  static const Options& options = (base::flag::Lookup("skip_tpm") == nullptr ? Init() : void(), ToolOptions());
  return options;
}

// Records what the run asks of the flows; each flow answers with `outcome`.
class FakeFlows final : public Flows {
 public:
  // Makes a real call over the run's client and context, so "<waiting S-42>" on the console proves
  // that both work. A failed call prints its message there instead and breaks the comparison.
  void AnnounceValidation(const RunEnv& env) override {
    calls += "announce;";
    auto id = env.client.FetchSessionID(env.ctx, {});
    env.console.Print("<waiting " + (id ? id->session_id() : id.error().message()) + ">");
  }
  FlowOutcome Validate(const RunEnv& env) override {
    calls += "validate;";
    NoteTimeLeft(env);
    return outcome;
  }
  FlowOutcome Activate(const RunEnv& env) override {
    calls += "activate;";
    NoteTimeLeft(env);
    return outcome;
  }
  void SendReport(const RunEnv& env, proto::pb::AttestationResult result) override {
    // Records the enum's number: 0 is unknown, 1 success and 2 failure, as the table of the first
    // test expects.
    calls += "report " + std::to_string(static_cast<int>(result)) + ";";
    EXPECT_FALSE(env.flush());
    // Copied because the buffer belongs to Run and is gone when it returns. The flush above brings
    // in the lines logged so far.
    logs_at_report = std::string(env.logs.Contents());
  }

  FlowOutcome outcome;
  // The trace of one run, for example "announce;validate;report 1;". Tests that run more than once
  // clear it in between.
  std::string calls;
  std::string logs_at_report;
  base::Duration time_left{};  // of the run's deadline, as the flow began

 private:
  void NoteTimeLeft(const RunEnv& env) {
    // A failed assertion leaves only this helper; the flow still returns its outcome.
    ASSERT_TRUE(env.ctx->Deadline().has_value());
    // Measured on the context's own clock, so it is exact when the test supplies a fake one.
    time_left = *env.ctx->Deadline() - env.ctx->clock()->Now();
  }
};

// A terminal that holds the tool's output: each text written waits `hold` on `clock` before the
// terminal takes it, as under Ctrl-S or a selection in a console window.
class HeldOutput final : public std::stringbuf {
 public:
  HeldOutput(std::shared_ptr<base::FakeClock> clock, base::Duration hold) : clock_(std::move(clock)), hold_(hold) {}

 protected:
  // Called when the stream is flushed, so each flushed text moves the fake clock on by one hold
  // and no real time passes.
  int sync() override {
    clock_->Advance(hold_);
    return std::stringbuf::sync();
  }

 private:
  const std::shared_ptr<base::FakeClock> clock_;
  const base::Duration hold_;
};

// An appliance on loopback whose attestation service answers only FetchSessionID.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options must be registered before they can be set. Set-up happens once per process, and
    // is left out if another test has already done it.
    TestOptions();
    ASSERT_FALSE(base::flag::Set("activation", "false"));
    ASSERT_FALSE(base::flag::Set("v", "false"));
    ASSERT_FALSE(appliance_.SetMethodHandler(
        "FetchSessionID",
        proto::GrpcMethodHandler<proto::pb::FetchSessionIDRequest, proto::pb::FetchSessionIDResponse>(
            [](const base::ContextPtr&, const proto::pb::FetchSessionIDRequest&) {
              proto::pb::FetchSessionIDResponse resp;
              resp.set_session_id("S-42");
              return base::Result<proto::pb::FetchSessionIDResponse>(resp);
            })));
    // A randomly chosen address may be unusable, so up to ten are tried, stopping at the first one
    // served.
    for (int tries = 0; !(server_ && server_->serving()) && tries < 10; ++tries) {
      ip_ = RandomLoopbackAddress();
      server_ = std::make_unique<proto::TestServer>(&appliance_, Target(ip_));
    }
    ASSERT_TRUE(server_->serving());
    // Set last, because the address is known only once a server has started on it.
    ASSERT_FALSE(base::flag::Set("ip", ip_));
  }
  void TearDown() override {
    // Flags are the process's: later tests of this binary expect the tool's defaults.
    EXPECT_FALSE(base::flag::Set("activation", "false"));
    server_.reset();
  }

  int RunOnce() { return client::Run(TestOptions(), console_, flows_); }

  std::istringstream in_;
  std::ostringstream out_;
  // Built on the two streams above, which therefore have to be declared first.
  Console console_{in_, out_};
  FakeFlows flows_;
  std::string ip_;
  // The server holds a pointer to this, so it is declared after it and destroyed before it.
  proto::UnimplementedRemoteAttestationServer appliance_;
  std::unique_ptr<proto::TestServer> server_;
};

// The outcome's second field decides whether Run still sends a report. Validation reports 1 or 2
// by its status, while activation reports 0 whether its status is 0 or 1, and nothing is announced
// before it.
TEST_F(RunTest, ReportFollowsTheFlowUnlessItWasSent) {
  struct Case {
    bool activation;
    FlowOutcome outcome;
    const char* calls;
    const char* console;
  } cases[] = {
      {false, {0, false}, "announce;validate;report 1;", "\nConnecting to the Ferrovault...\n<waiting S-42>"},
      {false, {1, false}, "announce;validate;report 2;", "\nConnecting to the Ferrovault...\n<waiting S-42>"},
      {false, {1, true}, "announce;validate;", "\nConnecting to the Ferrovault...\n<waiting S-42>"},
      {true, {0, false}, "activate;report 0;",
       "\nConnecting to the Ferrovault...\n\nActivating Ferrovault. This takes a few minutes to finish...\n"},
      {true, {1, false}, "activate;report 0;",
       "\nConnecting to the Ferrovault...\n\nActivating Ferrovault. This takes a few minutes to finish...\n"},
      {true, {1, true}, "activate;",
       "\nConnecting to the Ferrovault...\n\nActivating Ferrovault. This takes a few minutes to finish...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    ASSERT_FALSE(base::flag::Set("activation", c.activation ? "true" : "false"));
    flows_.outcome = c.outcome;
    flows_.calls.clear();
    // Output gathers across runs, so it is emptied for the comparison of the whole console text.
    out_.str("");
    EXPECT_EQ(RunOnce(), c.outcome.status);
    EXPECT_EQ(flows_.calls, c.calls);
    EXPECT_EQ(out_.str(), c.console);
  }
}

TEST_F(RunTest, LogHoldsTheVersionAndEveryOptionSetInNameOrder) {
  // Makes one option differ from its default, so the log must show value and default separately.
  ASSERT_FALSE(base::flag::Set("env", "staging"));
  flows_.outcome = {0, false};
  ASSERT_EQ(RunOnce(), 0);
  const std::string& logs = flows_.logs_at_report;
  EXPECT_NE(logs.find("] [INFO] "), std::string::npos);
  EXPECT_NE(logs.find(" run.cc:"), std::string::npos);
  EXPECT_NE(logs.find(": Attestation client version ### version=versionless\n"), std::string::npos) << logs;
  std::size_t activation = logs.find(R"(: Flag "activation" ### value=false, default=false)");
  std::size_t env = logs.find(R"(: Flag "env" ### value=staging, default=prod)");
  std::size_t ip = logs.find(": Flag \"ip\" ### value=" + ip_ + ", default=169.254.20.1");
  // Each position must be a real match before the order is compared, since npos is the largest
  // value and would distort the result.
  ASSERT_NE(activation, std::string::npos) << logs;
  ASSERT_NE(env, std::string::npos) << logs;
  ASSERT_NE(ip, std::string::npos) << logs;
  EXPECT_LT(activation, env);
  EXPECT_LT(env, ip);
  // The exit line is logged as Run's scope ends, after the report, so the report cannot hold it.
  EXPECT_EQ(logs.find("Exited application"), std::string::npos);
  // Nothing of the run's log reached the console.
  EXPECT_EQ(out_.str().find("Attestation client version"), std::string::npos);
  // Put back by hand, since neither SetUp nor TearDown resets env.
  ASSERT_FALSE(base::flag::Set("env", "prod"));
}

TEST_F(RunTest, PublicKeysFollowTheEnvOption) {
  ASSERT_FALSE(base::flag::Set("env", "staging"));
  EXPECT_EQ(PublicKeys().size(), 1u);
  // The name is matched with its case: "Prod" selects no keys, whereas "prod" selects two and
  // "staging" one.
  ASSERT_FALSE(base::flag::Set("env", "Prod"));
  EXPECT_TRUE(PublicKeys().empty());
  ASSERT_FALSE(base::flag::Set("env", "prod"));
  EXPECT_EQ(PublicKeys().size(), 2u);
}

TEST_F(RunTest, ConnectFailurePrintsGuidanceAndSkipsFlowsAndReport) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    ASSERT_FALSE(base::flag::Set("v", verbose ? "true" : "false"));
    ASSERT_FALSE(base::flag::Set("ip", RandomLoopbackAddress()));  // nothing listens there
    out_.str("");
    flows_.calls.clear();
    // A timeout of zero has expired as soon as it starts, so the connect fails without a wait.
    EXPECT_EQ(client::Run(TestOptions(), console_, flows_, {.connect_timeout = base::Duration(0)}), 1);
    // Run returns before it reaches a flow, and with no connection there is nowhere to send a
    // report.
    EXPECT_EQ(flows_.calls, "");
    // The address in the guidance is fixed text and does not follow the ip option set above.
    std::string want =
        "\nConnecting to the Ferrovault...\n"
        "\nFerrovault Attestation Application didn't find the appliance.\n\nVerify that the workstation is "
        "connected to the management port on the appliance, and then run 'ping 169.254.20.1' to verify the "
        "appliance is reachable on the network. If the device is reachable, re-run this application.\n";
    if (verbose) want += "ERROR: Failed to connect to appliance: connecting to the appliance: context deadline exceeded\n";
    want += "\nFor assistance, please contact the Ferrovault support team.\n";
    EXPECT_EQ(out_.str(), want);
  }
}

// The connect's 30 seconds are its own: a terminal that holds "Connecting to the Ferrovault..."
// longer than that still leaves the connect all of them. The flow's 600 seconds count from the
// connect's end, so they do include the time its own texts are held.
TEST_F(RunTest, HeldOutputLeavesTheConnectItsWholeTime) {
  // Longer than the 30 seconds of the connect. Were that time counted from before the first line
  // is written, it would run out during the hold and the run would return 1.
  constexpr base::Duration kHold = std::chrono::seconds(35);
  auto clock = std::make_shared<base::FakeClock>();
  HeldOutput held(clock, kHold);
  std::ostream out(&held);
  Console console(in_, out);
  for (bool activation : {false, true}) {
    SCOPED_TRACE(activation);
    ASSERT_FALSE(base::flag::Set("activation", activation ? "true" : "false"));
    flows_.outcome = {0, false};
    flows_.calls.clear();
    held.str("");
    // The default settings apply, but both deadlines count on the fake clock, which only the held
    // output moves here.
    EXPECT_EQ(client::Run(TestOptions(), console, flows_, {}, clock), 0) << held.str();
    EXPECT_EQ(flows_.calls, activation ? "activate;report 0;" : "announce;validate;report 1;");
    // One text was held between the connect and the flow: the waiting text or "Activating".
    EXPECT_EQ(flows_.time_left, std::chrono::seconds(600) - kHold);
  }
}

// The real flows connect but meet a service that answers little more than the session id, so each
// must end in its own failed status and not hang or pass.
TEST_F(RunTest, BuiltInFlowsFailCleanlyAfterTheConnect) {
  for (bool activation : {false, true}) {
    ASSERT_FALSE(base::flag::Set("activation", activation ? "true" : "false"));
    out_.str("");
    EXPECT_EQ(client::Run(TestOptions(), console_, BuiltInFlows()), 1);
    EXPECT_NE(out_.str().find(activation ? "\nFerrovault Activation Status: Failed\n"
                                         : "\nFerrovault Attestation Status: Failed\n"),
              std::string::npos)
        << out_.str();
    // Verbose is off, so the failure ending prints the assistance text last and the report that
    // follows adds nothing to the console.
    EXPECT_TRUE(out_.str().ends_with("\nFor assistance, please contact the Ferrovault support team.\n"));
  }
}

}  // namespace
}  // namespace offline::external::attest::client
