// The test appliance's answers, checked with tools that share nothing with the attestation
// tool: tpm2_makecredential for the challenge, tpm2_checkquote and tpm2_print for the quote,
// tpm2_eventlog for the event log, openssl for the signatures. Each scenario's fault is shown
// the same way; the appliance binary's start, ready line, records and shutdown are run as a
// process.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "attestation/testing/eventlog_pcrs.h"
#include "base/base64/base64.h"
#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/testutil/tied_child.h"
#include "crypto/digest.h"
#include "crypto/keys.h"
#include "crypto/random.h"
#include "offline/external/attest/proto/channel_arguments.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/serve_for_test.h"
#include "offline/external/attest/proto/service.h"
#include "testing/appliance/appliance.h"

namespace appliance {
namespace {

namespace proto = offline::external::attest::proto;
using tpm::testing::RunCommand;

const std::string kDevKeys = std::string(HALVANE_SOURCE_DIR) + "/src/offline/external/attest/keys/devkeys.pub";

std::string Text(base::ByteView b) { return std::string(base::AsString(b)); }

base::ContextPtr CallContext() {
  static auto ctx = base::WithTimeout(base::Background(), std::chrono::minutes(5)).first;
  return ctx;
}

// A scratch directory removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string path = (std::filesystem::temp_directory_path() / "appliance-test-XXXXXX").string();
    dir_ = ::mkdtemp(path.data()) ? path : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, std::string_view data) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Runs a tool; "" when it succeeded, otherwise its exit status and standard error.
std::string Tool(const std::vector<std::string>& argv) {
  auto run = RunCommand(argv);
  if (!run) return run.error().message();
  if (run->exit_code == 0) return "";
  return base::Sprintf("%s: exit %d: %s", argv[0], run->exit_code, run->err);
}

std::string ToolOutput(const std::vector<std::string>& argv) {
  auto run = RunCommand(argv);
  EXPECT_TRUE(run && run->exit_code == 0) << argv[0] << ": " << (run ? run->err : run.error().message());
  return run ? run->out : "";
}

// True when openssl verifies `signature` over `data` as RSA-PSS SHA-256 (salt 32) with the
// first key of the tool's development key file.
bool SignedByDevKey(const ScratchDir& dir, std::string_view data, std::string_view signature) {
  return Tool({"openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32",
               "-verify", kDevKeys, "-signature", dir.Write("sig.bin", signature), dir.Write("data.bin", data)})
      .empty();
}

// The appliance served in-process on a free loopback port.
class ServedAppliance {
 public:
  explicit ServedAppliance(Scenario scenario, std::string record_dir = "", std::string event_log = "") {
    auto app = Appliance::Create({.scenario = scenario,
                                  .record_dir = std::move(record_dir),
                                  .event_log = std::move(event_log),
                                  .signing_key_path = DefaultSigningKeyPath(),
                                  .cmek_key_path = "projects/p/locations/l/keyRings/r/cryptoKeys/k",
                                  .dek_path = "bucket/prefix"});
    if (!app) {
      error_ = app.error().message();
      return;
    }
    app_ = *std::move(app);
    server_ = std::make_unique<proto::TestServer>(app_.get(), "127.0.0.1:0");
    client_ = proto::NewRemoteAttestationClient(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials(),
                                  proto::ApplianceChannelArguments()),
        std::string(proto::kFullServiceName));
  }
  // Empty when the appliance started.
  const std::string& error() const { return error_; }
  proto::RemoteAttestationClient& client() { return *client_; }
  Appliance& appliance() { return *app_; }

 private:
  std::string error_;
  std::unique_ptr<Appliance> app_;
  std::unique_ptr<proto::TestServer> server_;
  std::unique_ptr<proto::RemoteAttestationClient> client_;
};

// What the appliance answered to one validation's worth of calls.
struct Answers {
  pb::AttestationDataResponse attestation;
  std::string nonce;
  pb::StateInformationResponse state;
  pb::SignatureDataResponse signatures;
};

Answers Ask(proto::RemoteAttestationClient& client) {
  Answers a;
  auto attestation = client.AttestationData(CallContext(), {});
  EXPECT_TRUE(attestation) << attestation.error().message();
  if (attestation) a.attestation = *attestation;
  a.nonce = Text(crypto::RandomBytes(20).value());
  pb::StateInformationRequest req;
  req.set_nonce(a.nonce);
  auto state = client.StateInformation(CallContext(), req);
  EXPECT_TRUE(state) << state.error().message();
  if (state) a.state = *state;
  auto signatures = client.SignatureData(CallContext(), {});
  EXPECT_TRUE(signatures) << signatures.error().message();
  if (signatures) a.signatures = *signatures;
  return a;
}

// The quote's attested PCR digest as tpm2_print reads it.
std::string QuotedPCRDigest(const ScratchDir& dir, const pb::Quote& quote) {
  const std::string yaml = ToolOutput({"tpm2_print", "-t", "TPMS_ATTEST", dir.Write("q.attest", quote.data())});
  const auto at = yaml.find("pcrDigest: ");
  if (at == std::string::npos) return "";
  return yaml.substr(at + 11, yaml.find('\n', at) - at - 11);
}

// "" when tpm2_checkquote accepts the quote's signature by the served AK and `nonce`.
std::string CheckQuote(const ScratchDir& dir, const Answers& a, std::string_view nonce) {
  const std::string ak = dir.Write("ak.public", a.attestation.activation_parameters().ak_public());
  const std::string pem = ToolOutput({"tpm2_print", "-t", "TPMT_PUBLIC", "-f", "pem", ak});
  return Tool({"tpm2_checkquote", "-u", dir.Write("ak.pem", pem), "-m", dir.Write("q.attest", a.state.quotes(0).data()),
               "-s", dir.Write("q.sig", a.state.quotes(0).signature()), "-g", "sha256", "-q",
               base::HexEncode(base::AsBytes(nonce))});
}

// The PCR values of `bank` that tpm2_eventlog replays the served log to.
std::map<int, std::string> LogPCRs(const ScratchDir& dir, const Answers& a,
                                   attestation::Hash bank = attestation::Hash::kSHA256) {
  std::map<int, std::string> values;
  const std::string out = ToolOutput({"tpm2_eventlog", dir.Write("log.bin", a.state.event_log())});
  const auto section = out.rfind("\npcrs:\n");
  if (section == std::string::npos) return values;
  for (const attestation::PCR& pcr : attestation::testing::ParseEventlogPCRs(out.substr(section + 1))) {
    if (pcr.DigestAlg == bank) values[pcr.Index] = Text(pcr.Digest);
  }
  return values;
}

// The reference document's single value under `key`.
std::string Reference(const Answers& a, const std::string& key) {
  const auto doc = nlohmann::json::parse(a.state.tpm_measurements());
  return Text(base::base64::Decode(doc.at(key).at(0).get<std::string>()).value());
}

class ApplianceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tpm::testing::SkipOrFailWithoutTools();
  }
  ScratchDir dir_;
};

TEST_F(ApplianceTest, GenuineAnswersCheckOutWithIndependentTools) {
  ServedAppliance served(Scenario::kGenuine, dir_.Path("records"));
  ASSERT_EQ(served.error(), "");
  auto& client = served.client();
  Answers a = Ask(client);

  // The endorsement key and attestation key belong to the TPM that answers: it opens a
  // credential that tpm2_makecredential made for them.
  auto ek = crypto::PublicKey::ParsePkcs1(base::AsBytes(a.attestation.ek_public()));
  ASSERT_TRUE(ek) << ek.error().message();
  const std::string& ak_public = a.attestation.activation_parameters().ak_public();
  std::string name("\x00\x0b", 2);  // TPM_ALG_SHA256, then the digest of the public area
  name += Text(crypto::Digest(crypto::Hash::kSha256, base::AsBytes(ak_public)));
  const std::string secret = Text(crypto::RandomBytes(32).value());
  ASSERT_EQ(Tool({"tpm2_makecredential", "-T", "none", "-G", "rsa", "-u", dir_.Write("ek.pem", ek->MarshalPkixPem()),
                  "-s", dir_.Write("secret", secret), "-n", base::HexEncode(base::AsBytes(name)), "-o", dir_.Path("cred")}),
            "");
  const std::string blob = dir_.Read("cred").substr(8);  // after tpm2-tools' magic and version
  const std::size_t id_size = 2 + (std::uint8_t(blob[0]) << 8 | std::uint8_t(blob[1]));
  pb::DecryptChallengeRequest challenge;
  challenge.mutable_encrypted_credential()->set_credential(blob.substr(0, id_size));
  challenge.mutable_encrypted_credential()->set_secret(blob.substr(id_size));
  auto decrypted = client.DecryptChallenge(CallContext(), challenge);
  ASSERT_TRUE(decrypted) << decrypted.error().message();
  EXPECT_EQ(decrypted->secret(), secret);

  // One quote over SHA-256 PCRs 0 to 7 with the caller's nonce, whose digest is over the
  // records sent; the served log replays to those records.
  ASSERT_EQ(a.state.quotes_size(), 1);
  EXPECT_EQ(CheckQuote(dir_, a, a.nonce), "");
  ASSERT_EQ(a.state.pcrs_size(), 8);
  std::string composite;
  const std::map<int, std::string> replayed = LogPCRs(dir_, a);
  for (int i = 0; i < 8; ++i) {
    const pb::PCR& pcr = a.state.pcrs(i);
    EXPECT_EQ(pcr.index(), i);
    EXPECT_EQ(pcr.digest_alg(), 5u);
    composite += pcr.digest();
    EXPECT_EQ(replayed.contains(i) ? replayed.at(i) : "", pcr.digest()) << "PCR " << i;
  }
  EXPECT_EQ(QuotedPCRDigest(dir_, a.state.quotes(0)),
            base::HexEncode(crypto::Digest(crypto::Hash::kSha256, base::AsBytes(composite))));

  // The signed reference names this TPM's EK and the quoted values; Secure Boot is on, so it
  // lists the permitted certificates.
  EXPECT_TRUE(SignedByDevKey(dir_, a.state.tpm_measurements(), a.state.tpm_signature()));
  EXPECT_EQ(Reference(a, "ek"), a.attestation.ek_public());
  EXPECT_EQ(Reference(a, "pcr0"), a.state.pcrs(0).digest());
  EXPECT_EQ(Reference(a, "pcr4"), a.state.pcrs(4).digest());
  EXPECT_EQ(Reference(a, "pcr7"), a.state.pcrs(7).digest());
  const auto doc = nlohmann::json::parse(a.state.tpm_measurements());
  EXPECT_EQ(doc.at("permittedKeys").size(), 2u);

  // Each artefact the tool checks by default is signed with the development key.
  EXPECT_TRUE(SignedByDevKey(dir_, a.signatures.fv_bin(), a.signatures.fv_signature()));
  EXPECT_TRUE(SignedByDevKey(dir_, a.signatures.cmek(), a.signatures.cmek_signature()));
  EXPECT_TRUE(SignedByDevKey(dir_, a.signatures.bom_measurements(), a.signatures.bom_signature()));
  EXPECT_FALSE(a.signatures.is_edge());
  EXPECT_FALSE(a.signatures.is_export());

  auto passcodes = client.FetchPasscodes(CallContext(), {});
  ASSERT_TRUE(passcodes);
  EXPECT_EQ(passcodes->validation_passcode(), served.appliance().validation_passcode());
  EXPECT_EQ(dir_.Read("records/validation_passcode"), passcodes->validation_passcode() + "\n");
  auto verified = client.VerifyAppliance(CallContext(), {});
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->is_verified());

  // What the appliance receives is recorded whole.
  pb::SaveReportRequest report;
  report.set_logs("line one\nline two\n");
  report.set_attestation_result(pb::ATTESTATION_RESULT_SUCCESS);
  ASSERT_TRUE(client.SaveReport(CallContext(), report));
  EXPECT_EQ(dir_.Read("records/report_result"), "ATTESTATION_RESULT_SUCCESS\n");
  EXPECT_EQ(dir_.Read("records/report_logs"), "line one\nline two\n");
  pb::SaveActivationKeysRequest keys;
  keys.set_dek_gocryptfs("\x01\x02");
  keys.set_dek_dmcrypt("\xff");
  ASSERT_TRUE(client.SaveActivationKeys(CallContext(), keys));
  EXPECT_EQ(dir_.Read("records/dek_keys"), "0102\nff\n");
}

// A real firmware log is served as it is, replayed into the TPM (started up at the log's
// locality) so that the quoted records are what tpm2_eventlog replays it to; a SHA-1 log is
// quoted and sent from the SHA-1 bank. The tampered scenario changes one digest of it.
TEST_F(ApplianceTest, GivenLogsAreServedAndReplayedIntoTheTpm) {
  struct Case {
    std::string log;
    Scenario scenario;
    attestation::Hash bank;
  };
  for (const Case& c : {Case{"event-bootorder.bin", Scenario::kGenuine, attestation::Hash::kSHA256},
                        Case{"event-uefi-sha1-log.bin", Scenario::kGenuine, attestation::Hash::kSHA1},
                        Case{"event-bootorder.bin", Scenario::kTamperedEventLog, attestation::Hash::kSHA256}}) {
    const std::string path = HALVANE_EVENTLOGS_DIR "/" + c.log;
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    ServedAppliance served(c.scenario, "", path);
    ASSERT_EQ(served.error(), "") << c.log;
    Answers a = Ask(served.client());
    EXPECT_EQ(CheckQuote(dir_, a, a.nonce), "") << c.log;
    ASSERT_EQ(a.state.pcrs_size(), 8) << c.log;
    std::ifstream in(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto replayed = LogPCRs(dir_, a, c.bank);
    int differing = 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(a.state.pcrs(i).digest_alg(), c.bank == attestation::Hash::kSHA1 ? 3u : 5u) << c.log;
      differing += replayed.contains(i) && replayed.at(i) != a.state.pcrs(i).digest();
    }
    if (c.scenario == Scenario::kGenuine) {
      EXPECT_EQ(a.state.event_log(), original) << c.log;
      EXPECT_EQ(differing, 0) << c.log;
      EXPECT_EQ(Reference(a, "pcr4"), a.state.pcrs(4).digest()) << c.log;
    } else {
      EXPECT_EQ(a.state.event_log().size(), original.size());
      EXPECT_EQ(differing, 1) << c.log;
    }
  }
}

// One scenario and what shows its fault to the independent tools.
struct FaultCase {
  std::string name;
  Scenario scenario;
  std::function<void(const ScratchDir&, const Answers&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ApplianceFaultTest : public ApplianceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ApplianceFaultTest, ShowsItsFault) {
  ServedAppliance served(GetParam().scenario);
  ASSERT_EQ(served.error(), "");
  GetParam().check(dir_, Ask(served.client()));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ApplianceFaultTest,
    ::testing::Values(
        FaultCase{"TamperedEventLog", Scenario::kTamperedEventLog,
                  [](const ScratchDir& dir, const Answers& a) {
                    const auto replayed = LogPCRs(dir, a);
                    EXPECT_EQ(replayed.at(0), a.state.pcrs(0).digest());
                    EXPECT_NE(replayed.at(4), a.state.pcrs(4).digest());
                    EXPECT_EQ(CheckQuote(dir, a, a.nonce), "");
                  }},
        FaultCase{"TruncatedEventLog", Scenario::kTruncatedEventLog,
                  [](const ScratchDir& dir, const Answers& a) {
                    // Only the log's Spec ID Version record is left; the quote is the whole boot's.
                    EXPECT_LT(a.state.event_log().size(), 100u);
                    EXPECT_TRUE(LogPCRs(dir, a).empty());
                    EXPECT_EQ(CheckQuote(dir, a, a.nonce), "");
                    EXPECT_EQ(a.state.pcrs(7).digest(), Reference(a, "pcr7"));
                    EXPECT_NE(a.state.pcrs(7).digest(), std::string(32, '\0'));
                  }},
        FaultCase{"StaleNonce", Scenario::kStaleNonce,
                  [](const ScratchDir& dir, const Answers& a) { EXPECT_NE(CheckQuote(dir, a, a.nonce), ""); }},
        FaultCase{"OtherTpm", Scenario::kOtherTpm,
                  [](const ScratchDir& dir, const Answers& a) {
                    EXPECT_TRUE(SignedByDevKey(dir, a.state.tpm_measurements(), a.state.tpm_signature()));
                    EXPECT_NE(Reference(a, "ek"), a.attestation.ek_public());
                    EXPECT_TRUE(crypto::PublicKey::ParsePkcs1(base::AsBytes(Reference(a, "ek"))));
                  }},
        FaultCase{"TamperedArtefact", Scenario::kTamperedArtefact,
                  [](const ScratchDir& dir, const Answers& a) {
                    EXPECT_FALSE(SignedByDevKey(dir, a.signatures.fv_bin(), a.signatures.fv_signature()));
                    EXPECT_TRUE(SignedByDevKey(dir, a.signatures.cmek(), a.signatures.cmek_signature()));
                  }},
        FaultCase{"ReorderedPcrs", Scenario::kReorderedPcrs,
                  [](const ScratchDir& dir, const Answers& a) {
                    ASSERT_EQ(a.state.pcrs_size(), 9);
                    EXPECT_EQ(a.state.pcrs(4).index(), 16);
                    EXPECT_EQ(a.state.pcrs(4).digest(), Reference(a, "pcr4"));
                    EXPECT_EQ(a.state.pcrs(8).index(), 4);
                    EXPECT_NE(a.state.pcrs(8).digest(), Reference(a, "pcr4"));
                    EXPECT_EQ(LogPCRs(dir, a).at(4), a.state.pcrs(8).digest());
                    EXPECT_EQ(CheckQuote(dir, a, a.nonce), "");
                  }},
        FaultCase{"DuplicatePcr7", Scenario::kDuplicatePcr7,
                  [](const ScratchDir& dir, const Answers& a) {
                    ASSERT_EQ(a.state.pcrs_size(), 9);
                    EXPECT_EQ(a.state.pcrs(7).index(), 7);
                    EXPECT_EQ(a.state.pcrs(8).index(), 7);
                    EXPECT_EQ(a.state.pcrs(7).digest(), Reference(a, "pcr7"));
                    EXPECT_NE(a.state.pcrs(8).digest(), Reference(a, "pcr7"));
                    EXPECT_EQ(LogPCRs(dir, a).at(7), a.state.pcrs(8).digest());
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(ApplianceTest, SelfVerificationRefusedOnceThenAccepted) {
  ServedAppliance served(Scenario::kSelfVerificationRefusedOnce);
  ASSERT_EQ(served.error(), "");
  pb::VerifyApplianceRequest full, skipped;
  skipped.set_skip_tpm_check(true);
  std::vector<bool> verdicts;
  for (const auto* req : {&full, &skipped, &full}) {
    auto resp = served.client().VerifyAppliance(CallContext(), *req);
    ASSERT_TRUE(resp) << resp.error().message();
    verdicts.push_back(resp->is_verified());
  }
  EXPECT_EQ(verdicts, (std::vector<bool>{false, true, true}));
}

template <class T>
base::Error ErrorOf(const base::Result<T>& r) {
  return r ? base::Error() : r.error();
}

TEST_F(ApplianceTest, FailingCallsAnswerAnErrorStatus) {
  for (Scenario s : {Scenario::kFailingPasscodes, Scenario::kFailingSessionId, Scenario::kFailingReport}) {
    ServedAppliance served(s, dir_.Path(std::string(ScenarioName(s))));
    ASSERT_EQ(served.error(), "");
    auto& c = served.client();
    base::Error err;
    if (s == Scenario::kFailingPasscodes) err = ErrorOf(c.FetchPasscodes(CallContext(), {}));
    if (s == Scenario::kFailingSessionId) err = ErrorOf(c.FetchSessionID(CallContext(), {}));
    if (s == Scenario::kFailingReport) {
      pb::SaveReportRequest report;
      report.set_attestation_result(pb::ATTESTATION_RESULT_FAILURE);
      err = ErrorOf(c.SaveReport(CallContext(), report));
      // Received and recorded before it failed.
      EXPECT_EQ(dir_.Read(std::string(ScenarioName(s)) + "/report_result"), "ATTESTATION_RESULT_FAILURE\n");
    }
    EXPECT_EQ(base::grpcstatus::StatusCode(err), 13) << ScenarioName(s) << ": " << err.message();
    EXPECT_TRUE(c.AttestationData(CallContext(), {})) << ScenarioName(s);
  }
}

// A random address in 127.1.0.0/16 to 127.254.0.0/16, since the binary's port is fixed and
// concurrent test runs on one machine must not share an address.
std::string RandomLoopback() {
  std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> second(1, 254), last(1, 254);
  return base::Sprintf("127.%d.%d.%d", second(gen), last(gen), last(gen));
}

// The appliance binary with its standard output on a pipe.
struct Process {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// The appliance binary, tied to the test (it cannot outlive a killed test run); `env` holds
// settings that replace those of this process's environment.
Process Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv = {std::string(HALVANE_BINARY_DIR) + "/bin/ferrovault-appliance"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::testutil::ChildOptions options{.fds = {base::testutil::ChildFd::Dup(out[1], 1), base::testutil::ChildFd::Dup(err[1], 2)}};
  if (!env.empty()) options.env = base::testutil::EnvironmentWith(env);
  auto pid = base::testutil::StartTiedChild(argv, options);
  ::close(out[1]);
  ::close(err[1]);
  Process p;
  p.pid = pid ? *pid : -1;
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads up to the first line feed (or the end of output).
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ApplianceTest, BinaryServesItsAddressAloneUntilSIGTERM) {
  const std::string address = RandomLoopback();
  Process p = Spawn({"-address=" + address, "-record_dir=" + dir_.Path("records")});
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(ReadLine(p.out), "ready " + address + ":8081");

  auto client = proto::NewRemoteAttestationClient(
      grpc::CreateCustomChannel(address + ":8081", grpc::InsecureChannelCredentials(),
                                proto::ApplianceChannelArguments()),
      std::string(proto::kFullServiceName));
  auto session = client->FetchSessionID(CallContext(), {});
  EXPECT_TRUE(session && !session->session_id().empty()) << (session ? "" : session.error().message());
  pb::SaveReportRequest report;
  report.set_logs("logs");
  report.set_attestation_result(pb::ATTESTATION_RESULT_FAILURE);
  EXPECT_TRUE(client->SaveReport(CallContext(), report));
  EXPECT_EQ(dir_.Read("records/report_result"), "ATTESTATION_RESULT_FAILURE\n");

  // A second appliance on the same address does not share the port: it fails to start.
  Process second = Spawn({"-address=" + address});
  ASSERT_GT(second.pid, 0);
  const std::string line = ReadLine(second.out);
  if (!line.empty()) ::kill(second.pid, SIGTERM);  // it serves after all: stop it
  EXPECT_EQ(line, "");
  EXPECT_NE(ReadAll(second.err).find("ferrovault-appliance: cannot listen on " + address + ":8081"), std::string::npos);
  EXPECT_EQ(Wait(second.pid), 2);
  ::close(second.out);
  ::close(second.err);

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(ReadAll(p.out), "");
  EXPECT_EQ(Wait(p.pid), 0);
  ::close(p.out);
  ::close(p.err);
}

// The state folders of software TPMs below `tmp`.
std::vector<std::filesystem::path> StateFolders(const std::filesystem::path& tmp) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("halvane-swtpm-")) found.push_back(entry.path());
  }
  return found;
}

// The processes of this machine whose command line names a state folder below `folder` (the
// swtpm processes that keep their state there), each with its parent.
std::vector<std::pair<pid_t, pid_t>> ProcessesUsing(const std::filesystem::path& folder) {
  std::vector<std::pair<pid_t, pid_t>> found;
  const std::string needle = "dir=" + folder.string() + "/";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(needle) == std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after_name = line.rfind(')');
    int parent = 0;  // as /proc prints it; pid_t need not be int
    if (after_name != std::string::npos) std::sscanf(line.c_str() + after_name + 1, " %*c %d", &parent);
    found.emplace_back(static_cast<pid_t>(std::stoi(name)), parent);
  }
  return found;
}

// True when process `pid` (not a child of this one) has ended or ends within `limit`.
bool Ends(pid_t pid, std::chrono::milliseconds limit) {
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return ready > 0;
}

TEST_F(ApplianceTest, KilledBinaryLeavesNoTpmRunningAndTheNextStartRemovesItsFolder) {
  const std::filesystem::path tmp = dir_.Path("tmp");
  std::filesystem::create_directory(tmp);
  const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
  Process killed = Spawn({"-address=" + RandomLoopback()}, env);
  ASSERT_GT(killed.pid, 0);
  ASSERT_TRUE(ReadLine(killed.out).starts_with("ready ")) << ReadAll(killed.err);
  Process alive = Spawn({"-address=" + RandomLoopback()}, env);
  ASSERT_GT(alive.pid, 0);
  ASSERT_TRUE(ReadLine(alive.out).starts_with("ready ")) << ReadAll(alive.err);

  const std::vector<std::filesystem::path> folders = StateFolders(tmp);
  ASSERT_EQ(folders.size(), 2u);
  std::filesystem::path killed_folder, alive_folder;
  std::vector<pid_t> killed_tpms;
  for (const auto& folder : folders) {
    for (auto [pid, parent] : ProcessesUsing(folder)) {
      if (parent == killed.pid) {
        killed_folder = folder;
        killed_tpms.push_back(pid);
      } else if (parent == alive.pid) {
        alive_folder = folder;
      }
    }
  }
  ASSERT_FALSE(killed_tpms.empty());
  ASSERT_FALSE(alive_folder.empty());

  ::kill(killed.pid, SIGKILL);
  EXPECT_EQ(Wait(killed.pid), -1);
  for (pid_t tpm : killed_tpms) EXPECT_TRUE(Ends(tpm, std::chrono::seconds(10))) << "swtpm " << tpm << " still runs";
  EXPECT_TRUE(std::filesystem::exists(killed_folder));  // nothing was left to remove it

  // The next start removes the killed appliance's folder, and only that one.
  Process next = Spawn({"-address=" + RandomLoopback()}, env);
  ASSERT_GT(next.pid, 0);
  ASSERT_TRUE(ReadLine(next.out).starts_with("ready ")) << ReadAll(next.err);
  EXPECT_FALSE(std::filesystem::exists(killed_folder));
  EXPECT_TRUE(std::filesystem::exists(alive_folder));
  EXPECT_FALSE(ProcessesUsing(alive_folder).empty());

  for (Process* p : {&alive, &next}) {
    ::kill(p->pid, SIGTERM);
    EXPECT_EQ(Wait(p->pid), 0);
    ::close(p->out);
    ::close(p->err);
  }
  ::close(killed.out);
  ::close(killed.err);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(ApplianceTest, BinaryRefusesBadOptionsWithStatus2) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-address=10.1.2.3"}, {"-address=127.0.0.9", "-scenario=friendly"}, {"-address=127.0.0.9", "-port=1"}}) {
    Process p = Spawn(args);
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(ReadAll(p.out), "");
    EXPECT_TRUE(ReadAll(p.err).starts_with("ferrovault-appliance: ")) << args.back();
    EXPECT_EQ(Wait(p.pid), 2) << args.back();
    ::close(p.out);
    ::close(p.err);
  }
}

}  // namespace
}  // namespace appliance
