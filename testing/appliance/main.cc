// ferrovault-appliance: the test appliance as a process.
//
//   ferrovault-appliance -address=127.0.0.N [-scenario=genuine] [-record_dir=DIR]
//                        [-event_log=PATH] [-signing_key=PEM] [-cmek_key_path=NAME] [-dek_path=BUCKET/PREFIX]
//
// Serves RemoteAttestation on <address>:8081 (loopback addresses only), as the scenario says
// (testing/appliance/scenario.h), recording what it receives in -record_dir (Config in appliance.h
// lists the files). -event_log serves that firmware log, replayed into the TPM, instead of the
// appliance's own boot. Once serving it prints
// "ready <address>:8081" on standard output; SIGTERM or SIGINT shut it down (status 0). A bad
// option or a failed start-up is reported on standard error with status 2.
#include <grpc/grpc.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "offline/external/attest/proto/service.h"
#include "testing/appliance/appliance.h"
#include "testing/appliance/loopback.h"

namespace {

constexpr int kPort = 8081;
constexpr int kMaxReportBytes = 64 << 20;

int shutdown_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!::write(shutdown_pipe[1], &byte, 1);
}

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "ferrovault-appliance: %s\n"
               "usage: ferrovault-appliance -address=127.0.0.N [-scenario=NAME] [-record_dir=DIR] "
               "[-event_log=PATH] [-signing_key=PEM] [-cmek_key_path=NAME] [-dek_path=BUCKET/PREFIX]\n",
               problem.c_str());
  return 2;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "ferrovault-appliance: %s\n", problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard descriptors that were closed are opened on /dev/null, so that no file or socket of
  // the appliance (or of the TPM tools it runs) takes their place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) return 2;
  }
  std::map<std::string, std::string> options = {
      {"address", ""},
      {"scenario", "genuine"},
      {"record_dir", ""},
      {"event_log", ""},
      {"signing_key", appliance::DefaultSigningKeyPath()},
      {"cmek_key_path", "projects/ferrovault-test/locations/global/keyRings/appliance/cryptoKeys/dek-wrap/cryptoKeyVersions/1"},
      {"dek_path", "ferrovault-test-keys/appliance-0001"},
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(2);
    else if (arg.starts_with("-")) arg.remove_prefix(1);
    else return Usage("unexpected argument " + std::string(argv[i]));
    const auto eq = arg.find('=');
    const std::string name(arg.substr(0, eq));
    auto it = options.find(name);
    if (it == options.end() || eq == std::string_view::npos) return Usage("unknown or valueless option " + std::string(argv[i]));
    it->second = std::string(arg.substr(eq + 1));
  }
  if (base::Error err = appliance::CheckLoopback(options["address"])) return Usage(err.message());
  auto scenario = appliance::ParseScenario(options["scenario"]);
  if (!scenario) return Usage(scenario.error().message());

  // Signals only wake the main thread through the pipe; handlers are reset in the TPM's
  // subprocesses when they start their programs.
  if (::pipe2(shutdown_pipe, O_CLOEXEC) != 0) return Fail("pipe failed");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A reader that goes away from standard output or error must not end the appliance before it
  // has stopped its TPM.
  ::signal(SIGPIPE, SIG_IGN);

  appliance::Config config{
      .scenario = *scenario,
      .record_dir = options["record_dir"],
      .event_log = options["event_log"],
      .signing_key_path = options["signing_key"],
      .cmek_key_path = options["cmek_key_path"],
      .dek_path = options["dek_path"],
  };
  auto app = appliance::Appliance::Create(config);
  if (!app) return Fail(app.error().message());

  const std::string address = options["address"] + ":" + std::to_string(kPort);
  int bound = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &bound);
  builder.SetMaxReceiveMessageSize(kMaxReportBytes);
  // Without SO_REUSEPORT a second appliance on the same address fails to start instead of
  // silently sharing the port with the first.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // The ping policy stays gRPC's default, as a real appliance's may: the tool has to live with it.
  auto service = offline::external::attest::proto::RegisterRemoteAttestationServerWithServiceRenamed(
      builder, app->get(), std::string(offline::external::attest::proto::kFullServiceName));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || bound == 0) return Fail("cannot listen on " + address);

  std::printf("ready %s\n", address.c_str());
  std::fflush(stdout);

  char byte = 0;
  while (::read(shutdown_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server->Wait();
  server.reset();
  service.reset();
  app->reset();  // stops the software TPM
  return 0;
}
