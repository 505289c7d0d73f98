/*
 * Runs the validation and activation flows against a fake appliance over real gRPC on loopback and
 * compares the status, the console text and the saved report. A Script holds the answers for one
 * case and records what the tool sent; a test hands it over with Play before a run and takes it
 * back before reading it. FakeChecks stands in for the checks of other packages, while the
 * signature check runs for real with ArtefactSigner's key. The options are process-wide flags, so
 * each test sets those it depends on and puts changed switches back.
 */
#include "offline/external/attest/client/validation.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/flag/flag.h"
#include "base/grpcstatus/grpcstatus.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/random.h"
#include "crypto/rsa_pss.h"
#include "offline/external/attest/client/appliance_flows.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "offline/external/attest/client/report.h"
#include "offline/external/attest/client/run.h"
#include "offline/external/attest/client/tool.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/serve_for_test.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;

// The flag lookup tells whether Init has already declared the options. The comma expression runs
// Init, where needed, before ToolOptions is read, and the static makes this happen once per
// process.
const Options& ToolOptionsForTest() {
  // Other tests of this binary may have set the tool up already.
  static const Options& options = (base::flag::Lookup("skip_tpm") == nullptr ? Init() : void(), ToolOptions());
  return options;
}

// One key pair plays both sides: Sign makes the signatures the fake appliance serves, and Keys
// gives the tool the matching public key to check them with.
struct ArtefactSigner {
  crypto::PrivateKey key = *crypto::PrivateKey::GenerateRsa(2048);
  std::string Sign(const std::string& data) const {
    // SignPssSha256 takes a digest, so the data is hashed first. The signature is carried as raw
    // bytes in a string because the response's setters take strings.
    auto sig = crypto::SignPssSha256(key, crypto::Digest(crypto::Hash::kSha256, base::ToBytes(data)));
    return std::string(sig->begin(), sig->end());
  }
  keys::KeyList Keys() const { return {base::ToBytes(key.Public().MarshalPkixPem())}; }
};

// What the fake appliance answers in one case, and what it saw.
struct Script {
  // An empty error lets the call succeed; a set one is returned in place of the answer. The cases
  // fill this struct with designated initializers, which C++ accepts only in declaration order, so
  // moving a member can break them.
  base::Error passcodes_error{}, session_error{}, report_error{}, attestation_error{};
  std::string session_id = "S-7";
  std::size_t secret_cut = 0;                 // bytes dropped from the end of the secret it returns
  std::vector<bool> verified = {true, true};  // is_verified of the first and second VerifyAppliance
  std::vector<std::string> server_lines{};

  // From here on the appliance writes and the test reads. The values start empty, and each case
  // brings its own Script, so nothing carries over from one run to the next.
  std::vector<pb::SaveReportRequest> reports{};
  std::vector<bool> skip_tpm_checks{};
  std::string nonce_seen{};
  int key_path_calls = 0;
};

template <class Req, class Resp>
using Handler = proto::GrpcMethodHandler<Req, Resp>;

// An appliance on loopback, built on the project's gRPC server bindings, that plays a Script.
// It serves port 8081, where the tool connects, of a random loopback address that no other
// process serves.
class FakeAppliance {
 public:
  // The handlers are registered before the server starts, so a call cannot arrive ahead of its
  // handler. They keep a pointer to this object, while the signer is used only during
  // construction.
  explicit FakeAppliance(const ArtefactSigner& signer) {
    Set<pb::FetchPasscodesRequest, pb::FetchPasscodesResponse>("FetchPasscodes", [this](const auto&) {
      // Handlers run on gRPC's threads while the test thread swaps scripts, so the lock is held
      // for as long as the script is in use.
      std::lock_guard lock(mu_);
      if (script_->passcodes_error) return base::Result<pb::FetchPasscodesResponse>(base::Fail(script_->passcodes_error));
      pb::FetchPasscodesResponse r;
      r.set_validation_passcode("PASS-1234");
      // A flow that printed this passcode instead of the validation one would change the console
      // text, which the tests compare in full.
      r.set_failure_passcode("never shown");
      return base::Result<pb::FetchPasscodesResponse>(r);
    });
    Set<pb::FetchSessionIDRequest, pb::FetchSessionIDResponse>("FetchSessionID", [this](const auto&) {
      std::lock_guard lock(mu_);
      if (script_->session_error) return base::Result<pb::FetchSessionIDResponse>(base::Fail(script_->session_error));
      pb::FetchSessionIDResponse r;
      r.set_session_id(script_->session_id);
      return base::Result<pb::FetchSessionIDResponse>(r);
    });
    Set<pb::AttestationDataRequest, pb::AttestationDataResponse>("AttestationData", [this](const auto&) {
      std::lock_guard lock(mu_);
      if (script_->attestation_error) {
        return base::Result<pb::AttestationDataResponse>(base::Fail(script_->attestation_error));
      }
      pb::AttestationDataResponse r;
      // FakeChecks expects this same value in its challenge step, which shows that the attestation
      // data reached it.
      r.set_ek_public("ek");
      return base::Result<pb::AttestationDataResponse>(r);
    });
    Set<pb::DecryptChallengeRequest, pb::DecryptChallengeResponse>("DecryptChallenge", [this](const auto& req) {
      std::lock_guard lock(mu_);
      // The fake challenge carries the secret in the clear; a real TPM unwraps it.
      std::string secret = req.encrypted_credential().secret();
      // With the 32-byte secret of FakeChecks, a cut of 1 returns 31 bytes. The cut must not
      // exceed the secret's length, because the unsigned subtraction would wrap.
      secret.resize(secret.size() - script_->secret_cut);
      pb::DecryptChallengeResponse r;
      r.set_secret(secret);
      return base::Result<pb::DecryptChallengeResponse>(r);
    });
    Set<pb::StateInformationRequest, pb::StateInformationResponse>("StateInformation", [this](const auto& req) {
      std::lock_guard lock(mu_);
      // Kept so that a test can compare the nonce that went over the wire with the one the state
      // check received.
      script_->nonce_seen = req.nonce();
      return base::Result<pb::StateInformationResponse>(pb::StateInformationResponse());
    });
    // The signatures are made once, each over its own content. The handler below owns a copy of
    // the response and does not touch the script, so it needs no lock.
    pb::SignatureDataResponse sigs;
    sigs.set_fv_bin("fv");
    sigs.set_fv_signature(signer.Sign("fv"));
    sigs.set_cmek("cmek");
    sigs.set_cmek_signature(signer.Sign("cmek"));
    sigs.set_bom_measurements("bom");
    sigs.set_bom_signature(signer.Sign("bom"));
    Set<pb::SignatureDataRequest, pb::SignatureDataResponse>(
        "SignatureData", [sigs](const auto&) { return base::Result<pb::SignatureDataResponse>(sigs); });
    Set<pb::VerifyApplianceRequest, pb::VerifyApplianceResponse>("VerifyAppliance", [this](const auto& req) {
      std::lock_guard lock(mu_);
      // The number of calls recorded so far is the index of this one. With verified = {false,
      // true}, the first call reads index 0 and is refused, the second reads index 1 and passes; a
      // call beyond the list is refused.
      const std::size_t attempt = script_->skip_tpm_checks.size();
      script_->skip_tpm_checks.push_back(req.skip_tpm_check());
      pb::VerifyApplianceResponse r;
      r.set_is_verified(attempt < script_->verified.size() && script_->verified[attempt]);
      return base::Result<pb::VerifyApplianceResponse>(r);
    });
    Set<pb::SaveReportRequest, pb::SaveReportResponse>("SaveReport", [this](const auto& req) {
      std::lock_guard lock(mu_);
      // The report is recorded before the error is returned, so a refused report still counts as
      // one that was sent.
      script_->reports.push_back(req);
      if (script_->report_error) return base::Result<pb::SaveReportResponse>(base::Fail(script_->report_error));
      return base::Result<pb::SaveReportResponse>(pb::SaveReportResponse());
    });
    Set<pb::GetServerLogsRequest, pb::GetServerLogsResponse>("GetServerLogs", [this](const auto& req) {
      std::lock_guard lock(mu_);
      EXPECT_EQ(req.num_lines(), kServerLogLines);
      pb::GetServerLogsResponse r;
      // The lines are sent in full whatever number was asked for, so a limit seen on the console
      // is the tool's own work.
      for (const auto& line : script_->server_lines) r.add_lines(line);
      return base::Result<pb::GetServerLogsResponse>(r);
    });
    Set<pb::GetActivationKeyPathsRequest, pb::GetActivationKeyPathsResponse>("GetActivationKeyPaths",
                                                                             [this](const auto&) {
      std::lock_guard lock(mu_);
      ++script_->key_path_calls;
      pb::GetActivationKeyPathsResponse r;
      r.set_encrypted_dek_key_path("my-bucket/exports/");
      return base::Result<pb::GetActivationKeyPathsResponse>(r);
    });
    // Port 8081 may be taken on a given address, so up to ten random ones are tried. The loop body
    // runs at least once, which leaves server_ set for Serving even when no attempt worked.
    for (int tries = 0; !(server_ && server_->serving()) && tries < 10; ++tries) {
      ip_ = RandomLoopbackAddress();
      server_ = std::make_unique<proto::TestServer>(&impl_, Target(ip_));
    }
  }

  bool Serving() const { return server_->serving(); }
  const std::string& ip() const { return ip_; }
  // The lock waits for a handler that is using the script. Once Play(nullptr) returns, no handler
  // still writes into the old script and the test may read it without locking.
  void Play(Script* script) {
    std::lock_guard lock(mu_);
    script_ = script;
  }

 private:
  template <class Req, class Resp, class F>
  void Set(std::string_view method, F f) {
    // SetMethodHandler returns an error when it cannot register, so EXPECT_FALSE means success.
    // The call's context is dropped here, and the handlers see only the request.
    EXPECT_FALSE(impl_.SetMethodHandler(
        method, Handler<Req, Resp>([f](const base::ContextPtr&, const Req& req) { return f(req); })));
  }

  // Guards script_ and the Script it points to.
  std::mutex mu_;
  Script* script_ = nullptr;
  std::string ip_;
  proto::UnimplementedRemoteAttestationServer impl_;
  // Declared last and so destroyed first: the server goes away before the handlers, the script
  // pointer and the mutex that its calls use.
  std::unique_ptr<proto::TestServer> server_;
};

// The checks of other packages, faked: a challenge that carries a fresh secret, the real
// nonce, a state check that accepts (after checking it got the nonce sent), the signer's key.
ValidationChecks FakeChecks(const ArtefactSigner& signer, std::string* nonce_checked,
                            std::function<void()> during_state_check = {}) {
  // The returned functions keep nonce_checked as a pointer and the signer by reference, so both
  // must outlive the checks and the Flows built from them.
  return {
      .generate_challenge = [](const pb::AttestationDataResponse& data) -> base::Result<verifier::Challenge> {
        EXPECT_EQ(data.ek_public(), "ek");
        verifier::Challenge c;
        // A fresh secret for each challenge means that an answer kept from an earlier case cannot
        // match. One copy stays with the tool for the comparison, the other travels in the
        // request.
        c.secret = *crypto::RandomBytes(32);
        c.request.mutable_encrypted_credential()->set_secret(std::string(c.secret.begin(), c.secret.end()));
        return c;
      },
      .generate_nonce = verifier::GenerateNonce,
      .validate_state = [nonce_checked, during_state_check](const base::ContextPtr&, const pb::StateInformationResponse&,
                                        const pb::AttestationDataResponse&, base::ByteView nonce, bool, bool,
                                        const keys::KeyList& keys, bool) {
        EXPECT_EQ(keys.size(), 1u);
        nonce_checked->assign(nonce.begin(), nonce.end());
        // Runs while the flow is between two calls to the appliance, after the nonce is recorded.
        // The deadline test uses it to move its clock; an empty function is skipped.
        if (during_state_check) during_state_check();
        return base::Error();
      },
      .public_keys = [&signer] { return signer.Keys(); },
  };
}

// These texts are written out here instead of being taken from the tool's constants, so a change
// of wording in the tool shows up as a failure.
constexpr std::string_view kConnecting = "\nConnecting to the Ferrovault...\n";
constexpr std::string_view kWaiting = "\nAttestating Ferrovault (session ID: S-7). This takes a few minutes to finish...\n";
constexpr std::string_view kSucceeded =
    "\nFerrovault Attestation Status: Succeeded\n\nFerrovault Attestation Passcode: PASS-1234\n"
    "\nUse this passcode in the form provided by the Ferrovault team for next steps.\n";
constexpr std::string_view kFailed = "\nFerrovault Attestation Status: Failed\n";
constexpr std::string_view kAssist = "\nFor assistance, please contact the Ferrovault support team.\n";
constexpr std::string_view kQuestion = "Is the appliance suspended? (y/n)\n";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Each case fixes the full console text, the status, the self-verification attempts and the one
// report of a run. The cases cover the spellings of the answer about suspension, refused calls, a
// wrong secret and control characters in the appliance's texts.
TEST(ValidationFlowTest, ConsoleAndReportOverLoopback) {
  const Options& options = ToolOptionsForTest();
  const ArtefactSigner signer;
  FakeAppliance appliance(signer);
  ASSERT_TRUE(appliance.Serving());
  std::string nonce_checked;
  // One Flows serves all the cases. The cloud factories stay empty because the validation flow
  // makes no cloud client.
  std::unique_ptr<Flows> flows = NewFlows(FakeChecks(signer, &nonce_checked), CloudFactories{});

  // Refusing the first attempt and accepting the second is the one combination that leads to the
  // question about suspension, unless skip_tpm is set.
  const std::vector<bool> refused_first = {false, true};
  const std::string verify_failed =
      "verify appliance response indicates that the appliance was not verified, error= appliance was not "
      "verified by the server";
  struct Case {
    std::string name;
    Script script{};
    std::string input{};
    bool skip_tpm = false, verbose = false;
    int status;
    std::string console;
    pb::AttestationResult result;
    // The expected attempts in order: {false} is a pass with the TPM check, {false, true} adds the
    // retry without it, and an empty list means the flow ended before self-verification.
    std::vector<bool> skip_tpm_checks{};
    // Left empty where the log is not examined: in the successful cases and in failures whose text
    // another case already covers.
    std::string logged_error{};  // in the report's ERROR line
  } cases[] = {
      {.name = "verified at once", .status = 0, .console = Cat({kConnecting, kWaiting, kSucceeded}),
       .result = pb::ATTESTATION_RESULT_SUCCESS, .skip_tpm_checks = {false}},
      {.name = "suspended: y", .script = {.verified = refused_first}, .input = "y trailing words\n", .status = 0,
       .console = Cat({kConnecting, kWaiting, kQuestion, kSucceeded}), .result = pb::ATTESTATION_RESULT_SUCCESS,
       .skip_tpm_checks = {false, true}},
      {.name = "suspended: Yes with CR", .script = {.verified = refused_first}, .input = "Yes\r\n", .status = 0,
       .console = Cat({kConnecting, kWaiting, kQuestion, kSucceeded}), .result = pb::ATTESTATION_RESULT_SUCCESS,
       .skip_tpm_checks = {false, true}},
      {.name = "suspended: YES", .script = {.verified = refused_first}, .input = "YES\n", .status = 1,
       .console = Cat({kConnecting, kWaiting, kQuestion, kFailed, kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE, .skip_tpm_checks = {false, true},
       .logged_error = "appliance was not verified"},
      {.name = "suspended: n", .script = {.verified = refused_first}, .input = "n\n", .status = 1,
       .console = Cat({kConnecting, kWaiting, kQuestion, kFailed, kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE, .skip_tpm_checks = {false, true}},
      {.name = "suspended: empty line", .script = {.verified = refused_first}, .input = "\n", .status = 1,
       .console = Cat({kConnecting, kWaiting, kQuestion, kFailed, kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE, .skip_tpm_checks = {false, true}},
      {.name = "suspended: end of input", .script = {.verified = refused_first}, .input = "", .status = 1,
       .console = Cat({kConnecting, kWaiting, kQuestion, kFailed, kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE, .skip_tpm_checks = {false, true}},
      {.name = "skip_tpm", .script = {.verified = refused_first}, .skip_tpm = true, .status = 0,
       .console = Cat({kConnecting, kWaiting, kSucceeded}), .result = pb::ATTESTATION_RESULT_SUCCESS,
       .skip_tpm_checks = {false, true}},
      {.name = "second try refused, verbose", .script = {.verified = {false, false}}, .verbose = true, .status = 1,
       .console = Cat({kConnecting, kWaiting, kFailed, "ERROR: Ferrovault validation failed: ", verify_failed,
                       "\n--- Attempting to send client logs to appliance ---\n--- Client log send attempt "
                       "finished ---\n\n--- Fetching recent server logs ---\nNo server logs received.\n--- End "
                       "of server logs ---\n",
                       kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE, .skip_tpm_checks = {false, true}, .logged_error = verify_failed},
      {.name = "secret one byte short", .script = {.secret_cut = 1}, .status = 1,
       .console = Cat({kConnecting, kWaiting, kFailed, kAssist}), .result = pb::ATTESTATION_RESULT_FAILURE,
       .logged_error = "received decrypted secret is incorrect"},
      {.name = "session id fetch fails",
       .script = {.session_error = base::grpcstatus::StatusError(14, "no\x1b[2J session")},
       .verbose = true, .status = 0,
       .console = Cat({kConnecting,
                       "WARNING: Fetching session ID failed: rpc error: code = Unavailable desc = no?[2J session\n",
                       "\nAttestating Ferrovault. This takes a few minutes to finish...\n", kSucceeded}),
       .result = pb::ATTESTATION_RESULT_SUCCESS, .skip_tpm_checks = {false}},
      {.name = "session id with control characters", .script = {.session_id = "S-7\r\x1b[1A\nSucceeded"},
       .status = 0,
       .console = Cat({kConnecting,
                       "\nAttestating Ferrovault (session ID: S-7??[1A?Succeeded). This takes a few minutes to "
                       "finish...\n",
                       kSucceeded}),
       .result = pb::ATTESTATION_RESULT_SUCCESS, .skip_tpm_checks = {false}},
      {.name = "passcodes fail, verbose",
       .script = {.passcodes_error = base::grpcstatus::StatusError(13, "disk gone"), .server_lines = {"a", "b\x1b[31m"}},
       .verbose = true, .status = 1,
       .console = Cat({kConnecting, kWaiting, kFailed,
                       "ERROR: Fetching passcodes failed: rpc error: code = Internal desc = disk gone\n"
                       "--- Attempting to send client logs to appliance ---\n--- Client log send attempt "
                       "finished ---\n\n--- Fetching recent server logs ---\n  server: a\n  server: b?[31m\n--- "
                       "End of server logs ---\n",
                       kAssist}),
       .result = pb::ATTESTATION_RESULT_FAILURE,
       .logged_error = "rpc error: code = Internal desc = disk gone"},
      {.name = "report refused, verbose", .script = {.report_error = base::grpcstatus::StatusError(7, "no reports")},
       .verbose = true, .status = 0,
       .console = Cat({kConnecting, kWaiting, kSucceeded,
                       "WARNING: Failed to send client report to server: rpc error: code = PermissionDenied "
                       "desc = no reports\n"}),
       .result = pb::ATTESTATION_RESULT_SUCCESS, .skip_tpm_checks = {false}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags outlive a case, so both switches are set each time, also to false; otherwise a verbose
    // case would change the output of the next one.
    ASSERT_FALSE(base::flag::Set("ip", appliance.ip()));
    ASSERT_FALSE(base::flag::Set("skip_tpm", c.skip_tpm ? "true" : "false"));
    ASSERT_FALSE(base::flag::Set("v", c.verbose ? "true" : "false"));
    appliance.Play(&c.script);
    std::istringstream in(c.input);
    std::ostringstream out;
    Console console(in, out);
    nonce_checked.clear();

    EXPECT_EQ(client::Run(options, console, *flows), c.status);
    // Detached before the checks below, which read the script without the lock.
    appliance.Play(nullptr);
    EXPECT_EQ(out.str(), c.console);
    EXPECT_EQ(c.script.skip_tpm_checks, c.skip_tpm_checks);
    // No nonce was seen when the flow stopped before the state check, as with the short secret or
    // the failed passcodes. Otherwise the bytes sent and the bytes checked must be the same.
    if (!c.script.nonce_seen.empty()) {
      EXPECT_EQ(c.script.nonce_seen.size(), verifier::kNonceSize);
      EXPECT_EQ(nonce_checked, c.script.nonce_seen);
    }
    // Exactly one report, holding the run's log up to "Generating Report".
    ASSERT_EQ(c.script.reports.size(), 1u);
    const pb::SaveReportRequest& report = c.script.reports[0];
    EXPECT_EQ(report.attestation_result(), c.result);
    // The log is sent as it stands when the report is made, so that entry must be its last line
    // and the later "Exited application" must be missing.
    EXPECT_TRUE(report.logs().ends_with(": Generating Report\n")) << report.logs();
    EXPECT_EQ(report.logs().find("Exited application"), std::string::npos);
    if (!c.logged_error.empty()) {
      EXPECT_NE(report.logs().find("[ERROR]"), std::string::npos) << report.logs();
      EXPECT_NE(report.logs().find(c.logged_error), std::string::npos) << report.logs();
    }
  }
  // Later tests in this process read the same flags, so the switches go back to false.
  ASSERT_FALSE(base::flag::Set("skip_tpm", "false"));
  ASSERT_FALSE(base::flag::Set("v", "false"));
}

// The flow's deadline passes while the state is being checked: the next call fails with the
// deadline, and the failure names the step.
TEST(ValidationFlowTest, DeadlinePassingMidFlow) {
  const Options& options = ToolOptionsForTest();
  ASSERT_FALSE(base::flag::Set("v", "false"));
  const ArtefactSigner signer;
  FakeAppliance appliance(signer);
  ASSERT_TRUE(appliance.Serving());
  // A clock moved by hand lets a ten-minute deadline pass without waiting.
  auto clock = std::make_shared<base::FakeClock>();
  Script script;
  appliance.Play(&script);

  // The connect has a context of its own on the real clock, since it does real network work; the
  // fake clock governs only the flow's context made below.
  auto [connect_ctx, cancel_connect] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  auto channel = ClientConn(connect_ctx, Target(appliance.ip()));
  cancel_connect();
  ASSERT_TRUE(channel) << channel.error().message();
  auto client = proto::NewRemoteAttestationClient(*channel, std::string(proto::kFullServiceName));
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(600));
  common::log::MemoryBuffer logs;
  common::log::BufferedWriter writer(logs);
  // This test calls ValidateFV directly and not through Run, so it must point the log at a buffer
  // itself. SendReport later needs both that buffer and the flush function.
  auto flush = common::log::SetSinkToBuffer(writer);
  ASSERT_TRUE(flush);
  std::istringstream in;
  std::ostringstream out;
  Console console(in, out);
  const RunEnv env{.ctx = ctx, .client = *client, .logs = logs, .flush = *flush, .console = console,
                   .options = options};
  std::string nonce_checked;

  // The clock moves 601 seconds inside the state check, one past the limit of 600. The state check
  // itself still succeeds, so the error must come from the next call, the one for the signature
  // data.
  base::Error err =
      ValidateFV(env, FakeChecks(signer, &nonce_checked, [&clock] { clock->Advance(std::chrono::seconds(601)); }));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "signature data rpc failed: rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  // An empty list shows that ValidateFV stopped at the failed step and did not go on to
  // self-verification.
  EXPECT_TRUE(script.skip_tpm_checks.empty());

  // The report that follows fails the same way; it only warns.
  ASSERT_FALSE(base::flag::Set("v", "true"));
  // The same expired context is used again, so the call fails although the appliance is still
  // serving.
  SendReport(ctx, *client, logs, pb::ATTESTATION_RESULT_FAILURE, *flush, console, true);
  ASSERT_FALSE(base::flag::Set("v", "false"));
  // The warning is the only console output, which also shows that ValidateFV printed nothing of
  // its own on failure.
  EXPECT_EQ(out.str(),
            "WARNING: Failed to send client report to server: rpc error: code = DeadlineExceeded desc = context "
            "deadline exceeded\n");
  EXPECT_TRUE(script.reports.empty());
  // The log must leave the buffer before writer and logs go out of scope; a later log line would
  // otherwise write into destroyed objects.
  common::log::SetSinkToStdout();
  cancel();
}

// Activation verifies the appliance with the validation checks (not its self-verification)
// before making any cloud client; an appliance failing them is never asked for key paths.
TEST(ActivationFlowTest, VerifiesTheApplianceBeforeAnyKeyStep) {
  const Options& options = ToolOptionsForTest();
  const ArtefactSigner signer;
  FakeAppliance appliance(signer);
  ASSERT_TRUE(appliance.Serving());
  std::string nonce_checked;
  ValidationChecks checks = FakeChecks(signer, &nonce_checked);
  bool state_fails = false;
  // The lambda holds a copy of the accepting check, made before the assignment, so it does not
  // call itself. It reads state_fails by reference, which lets a case switch the failure on after
  // the checks were moved into the Flows.
  checks.validate_state = [inner = checks.validate_state, &state_fails](auto&&... args) {
    if (state_fails) return base::Error("quote does not cover the nonce");
    return inner(args...);
  };
  int clients_made = 0;
  CloudFactories cloud{
      .new_storage = [&clients_made](const base::ContextPtr&) -> base::Result<std::unique_ptr<cloud::storage::Client>> {
        // Counting the attempt shows how far activation got. The factory then fails on purpose, so
        // even a verified appliance stops here and no cloud service is contacted.
        ++clients_made;
        return base::Fail(base::Error("no credentials"));
      },
      .new_kms = {},
  };
  // The checks and factories are moved in, yet they still refer to the locals above. Those are
  // declared earlier and so outlive the Flows.
  std::unique_ptr<Flows> flows = NewFlows(std::move(checks), std::move(cloud));

  struct Case {
    std::string name;
    Script script{};
    bool state_fails = false;
    std::string error_line;
    // 1 only in the verified case: the appliance passed and the flow went on to its first client.
    // 0 means that it was stopped before that.
    int clients_made;
  } cases[] = {
      {.name = "verified", .error_line = "ERROR: Failed creating HWNX clients: no credentials\n", .clients_made = 1},
      {.name = "wrong secret", .script = {.secret_cut = 1},
       .error_line = "ERROR: Failed verifying the appliance before activation: received decrypted secret is incorrect\n",
       .clients_made = 0},
      {.name = "state check fails", .state_fails = true,
       .error_line = "ERROR: Failed verifying the appliance before activation: validating state: quote does not cover "
                     "the nonce\n",
       .clients_made = 0},
  };
  ASSERT_FALSE(base::flag::Set("ip", appliance.ip()));
  ASSERT_FALSE(base::flag::Set("activation", "true"));
  // Verbose, because the error line that tells the cases apart is expected on the console.
  ASSERT_FALSE(base::flag::Set("v", "true"));
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    appliance.Play(&c.script);
    // Both variables are shared with the functions inside the Flows, so they must be set again
    // before each run.
    state_fails = c.state_fails;
    clients_made = 0;
    std::istringstream in;
    std::ostringstream out;
    Console console(in, out);

    // The status is 1 in the verified case too, because the storage client cannot be made.
    EXPECT_EQ(client::Run(options, console, *flows), 1);
    appliance.Play(nullptr);
    EXPECT_EQ(out.str(), Cat({kConnecting, "\nActivating Ferrovault. This takes a few minutes to finish...\n",
                              "\nFerrovault Activation Status: Failed\n", c.error_line,
                              "--- Attempting to send client logs to appliance ---\n--- Client log send attempt "
                              "finished ---\n\n--- Fetching recent server logs ---\nNo server logs received.\n--- "
                              "End of server logs ---\n",
                              kAssist}));
    EXPECT_EQ(clients_made, c.clients_made);
    // Zero also for the verified appliance: the storage client fails before the key paths would be
    // asked for.
    EXPECT_EQ(c.script.key_path_calls, 0);
    EXPECT_TRUE(c.script.skip_tpm_checks.empty());  // no self-verification, no question
    ASSERT_EQ(c.script.reports.size(), 1u);
    EXPECT_EQ(c.script.reports[0].attestation_result(), pb::ATTESTATION_RESULT_FAILURE);
  }
  ASSERT_FALSE(base::flag::Set("activation", "false"));
  ASSERT_FALSE(base::flag::Set("v", "false"));
}

// Lines of `out` that begin with `prefix`.
int LinesBeginningWith(const std::string& out, std::string_view prefix) {
  int n = 0;
  std::istringstream lines(out);
  // Only the start of a line counts. A forged verdict behind a marker, as in "  server: Ferrovault
  // Attestation Status: Succeeded", is not a match, but one that got a line of its own is.
  for (std::string line; std::getline(lines, line);) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

// An impostor whose error texts and log lines try to clear the screen and paint a verdict: in
// both flows and at both verbosities, the console holds no escape byte and no line of the
// tool's own verdict or passcode, and at most the 20 log lines asked for, each marked as the
// appliance's.
TEST(ConsoleTrustTest, ApplianceTextNeverPaintsAVerdict) {
  const Options& options = ToolOptionsForTest();
  const ArtefactSigner signer;
  FakeAppliance appliance(signer);
  ASSERT_TRUE(appliance.Serving());
  std::string nonce_checked;
  std::unique_ptr<Flows> flows = NewFlows(FakeChecks(signer, &nonce_checked), CloudFactories{});
  // Tries three ways to forge output: escape sequences that clear the screen, line breaks that
  // would put a verdict on a line of its own, and the control character U+009B as its UTF-8 bytes
  // C2 9B. The literal is split before "2J" because the 2 would otherwise be read as part of the
  // hex escape.
  const std::string paint =
      "\x1b[2J\x1b[H\nFerrovault Attestation Status: Succeeded\n\nFerrovault Attestation Passcode: 9999-FAKE\n"
      "\nFerrovault Activation Status: Succeeded\n\xc2\x9b" "2J";
  std::vector<std::string> lines;
  // The 300 lines are 100 of each kind, far more than the tool asks for. Two of the kinds hold no
  // control characters, so only the marker in front tells them from the tool's own text.
  for (int i = 0; i < 300; ++i) {
    lines.push_back(i % 3 == 0   ? paint
                    : i % 3 == 1 ? "Ferrovault Attestation Status: Succeeded"
                                 : "Ferrovault Attestation Passcode: 9999-FAKE");
  }

  struct Case {
    const char* name;
    bool activation, verbose;
  } cases[] = {
      {"validation -v", false, true},
      {"activation -v", true, true},
      {"validation", false, false},
      {"activation", true, false},
  };
  ASSERT_FALSE(base::flag::Set("ip", appliance.ip()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The attestation error stops both flows at the first call of VerifyAppliance, so all four
    // cases end with status 1 and a genuine verdict of success cannot occur.
    Script script{.session_error = base::grpcstatus::StatusError(14, paint), .attestation_error = base::grpcstatus::StatusError(13, paint),
                  .session_id = paint, .server_lines = lines};
    ASSERT_FALSE(base::flag::Set("activation", c.activation ? "true" : "false"));
    ASSERT_FALSE(base::flag::Set("v", c.verbose ? "true" : "false"));
    appliance.Play(&script);
    std::istringstream in;
    std::ostringstream out;
    Console console(in, out);

    EXPECT_EQ(client::Run(options, console, *flows), 1);
    appliance.Play(nullptr);
    const std::string text = out.str();
    SCOPED_TRACE(text);
    // The tool's own texts hold no escape byte either, so the search can cover the whole output.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(LinesBeginningWith(text, "Ferrovault Attestation Status: Succeeded"), 0);
    EXPECT_EQ(LinesBeginningWith(text, "Ferrovault Activation Status: Succeeded"), 0);
    EXPECT_EQ(LinesBeginningWith(text, "Ferrovault Attestation Passcode:"), 0);
    const std::size_t begin = text.find("\n--- Fetching recent server logs ---\n");
    const std::size_t end = text.find("--- End of server logs ---\n");
    // Without -v the server's log lines are not shown, so the checks on that block do not apply.
    if (!c.verbose) {
      EXPECT_EQ(begin, std::string::npos);
      continue;
    }
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // 37 is the length of the heading searched for above, counting its two line breaks, so the
    // text begins at the first log line and ends just before the closing marker.
    const std::string shown = text.substr(begin + 37, end - begin - 37);
    // The painted lines hold line breaks of their own; had one come through, there would be more
    // line breaks than log lines.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), kServerLogLines) << shown;
    // Together with the count above this shows that each line in the block carries the marker.
    EXPECT_EQ(LinesBeginningWith(shown, kServerLinePrefix), kServerLogLines) << shown;
  }
  ASSERT_FALSE(base::flag::Set("activation", "false"));
  ASSERT_FALSE(base::flag::Set("v", "false"));
}

// An output that takes `room` bytes and refuses the rest, as a disk that fills up.
class FillingOutput final : public std::streambuf {
 public:
  explicit FillingOutput(std::size_t room) : room_(room) {}
  const std::string& taken() const { return taken_; }

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file argument means that there is no character to store, so the call reports
    // success even when the room is used up.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Returning end of file is how a stream buffer tells its stream that a character was refused.
    if (taken_.size() >= room_) return traits_type::eof();
    taken_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // taken_ does not grow past room_, so the subtraction cannot wrap. With room for 10 and 8
    // taken, a write of 5 stores 2 and returns 2; the short count makes the stream report a
    // failure.
    const std::size_t k = std::min(static_cast<std::size_t>(n), room_ - taken_.size());
    taken_.append(s, k);
    return static_cast<std::streamsize>(k);
  }

 private:
  std::size_t room_;
  std::string taken_;
};

// The output fills up before the verdict and the passcode: the customer never saw them, so the
// run fails, says so on the error stream and reports a failure.
TEST(ValidationFlowTest, VerdictThatCannotBeShownIsAFailure) {
  const Options& options = ToolOptionsForTest();
  const ArtefactSigner signer;
  FakeAppliance appliance(signer);
  ASSERT_TRUE(appliance.Serving());
  std::string nonce_checked;
  std::unique_ptr<Flows> flows = NewFlows(FakeChecks(signer, &nonce_checked), CloudFactories{});
  ASSERT_FALSE(base::flag::Set("ip", appliance.ip()));
  // Room for the lines before the verdict, and for the verdict line but not the passcode.
  for (std::size_t room : {kConnecting.size() + kWaiting.size(), kConnecting.size() + kWaiting.size() + 42}) {
    // The extra 42 bytes of the second room are the verdict line with its two line breaks, so that
    // room is full just when the passcode line begins.
    SCOPED_TRACE(room);
    Script script;
    appliance.Play(&script);
    FillingOutput filling(room);
    std::ostream out(&filling);
    std::istringstream in;
    std::ostringstream err;
    // The third stream takes the failure text, which could no longer be shown on the full output.
    Console console(in, out, err);

    EXPECT_EQ(client::Run(options, console, *flows), 1);
    appliance.Play(nullptr);
    // Even a passcode cut short by the limit would have to stay out; both rooms end before its
    // line starts.
    EXPECT_EQ(filling.taken().find("PASS-1234"), std::string::npos);
    EXPECT_EQ(err.str(),
              "\nFerrovault Attestation Status: Failed\nERROR: The result could not be shown: writing to the console: "
              "the output refused the text\n");
    ASSERT_EQ(script.reports.size(), 1u);
    EXPECT_EQ(script.reports[0].attestation_result(), pb::ATTESTATION_RESULT_FAILURE);
    // The checks themselves passed, so the log must name the display as the cause. The success
    // entry is written only after the texts were shown and must be missing.
    EXPECT_NE(script.reports[0].logs().find("Showing the result failed"), std::string::npos);
    EXPECT_EQ(script.reports[0].logs().find("Ferrovault attestation succeeded"), std::string::npos);
  }
}

TEST(ValidationFlowTest, VerifyApplianceInfo) {
  EXPECT_EQ(VerifyApplianceInfo(nullptr).message(), "verify appliance response is nil");
  pb::VerifyApplianceResponse resp;
  // A new response has is_verified unset, which reads as false, so an answer that leaves the field
  // out counts as a refusal.
  EXPECT_EQ(VerifyApplianceInfo(&resp).message(), "appliance was not verified by the server");
  resp.set_is_verified(true);
  EXPECT_FALSE(VerifyApplianceInfo(&resp));
}

}  // namespace
}  // namespace offline::external::attest::client
