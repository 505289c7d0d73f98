#include "tpm/testing/swtpm_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/format.h"

extern char** environ;

namespace tpm::testing {
namespace {

// Pointers to `strings`, ended by a null pointer, as the spawn calls take them.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

constexpr const char* kRequiredTools[] = {"swtpm", "swtpm_ioctl", "tpm2_createprimary", "tpm2_create",
                                          "tpm2_flushcontext", "tpm2_print", "tpm2_readpublic"};

bool OnPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listening TCP socket on 127.0.0.1 at `port` (0: any free port), or -1.
int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// A free loopback port P whose neighbour P+1 is listening already (the TCTI finds the control
// channel at P+1). The control socket is handed to swtpm as it is, so its clients queue until
// swtpm serves them; P is only probed, and swtpm binds it itself.
struct PortPair {
  int ctrl_fd = -1;
  int port = 0;
};

base::Result<PortPair> ListenOnPortPair() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    int server = Listen(0);
    if (server < 0) {
      return base::Fail(base::Errorf("listen on 127.0.0.1: %v", base::MakeSystemError(errno)));
    }
    int port = BoundPort(server);
    int ctrl = port > 0 && port < 65535 ? Listen(port + 1) : -1;
    ::close(server);
    if (ctrl >= 0) return PortPair{ctrl, port};
  }
  return base::Fail(base::Error("no free pair of consecutive loopback ports"));
}

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

}  // namespace

std::string MissingTools() {
  std::string missing;
  for (const char* tool : kRequiredTools) {
    if (OnPath(tool)) continue;
    missing += missing.empty() ? "" : ", ";
    missing += tool;
  }
  if (missing.empty()) return "";
  return "software TPM tools not found on PATH: " + missing +
         " (install swtpm, swtpm-tools and tpm2-tools)";
}

base::Result<CommandResult> RunCommand(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) {
  if (argv.empty()) return base::Fail(base::Error("run: empty command"));
  std::error_code ec;
  std::filesystem::path out_dir = std::filesystem::temp_directory_path(ec);
  if (ec) out_dir = "/tmp";
  std::string out_template = (out_dir / "tpmcmd-XXXXXX").string();
  std::string err_template = out_template;
  int out_fd = ::mkostemp(out_template.data(), O_CLOEXEC);
  int err_fd = out_fd < 0 ? -1 : ::mkostemp(err_template.data(), O_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) {
    base::Error err = base::MakeSystemError(errno);
    if (out_fd >= 0) {
      ::close(out_fd);
      ::unlink(out_template.c_str());
    }
    return base::Fail(base::Errorf("run %s: %v", argv[0], err));
  }

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = CStrings(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);

  CommandResult result;
  if (rc == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Slurp(out_template);
    result.err = Slurp(err_template);
  }
  ::unlink(out_template.c_str());
  ::unlink(err_template.c_str());
  if (rc != 0) return base::Fail(base::Errorf("run %s: %v", argv[0], base::MakeSystemError(rc)));
  return result;
}

base::Result<std::unique_ptr<SoftwareTpm>> SoftwareTpm::Start(int startup_locality) {
  if (startup_locality != 0 && startup_locality != 3) {
    return base::Fail(base::Errorf("swtpm: start-up locality %d is not 0 or 3", startup_locality));
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string dir_template = (tmp / "swtpm-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return base::Fail(base::Errorf("swtpm state directory: %v", base::MakeSystemError(errno)));
  }
  std::unique_ptr<SoftwareTpm> tpm(new SoftwareTpm());
  tpm->dir_ = dir_template;

  // swtpm exits when it cannot bind its port (another process took it since the probe): then
  // the readiness query fails and a fresh pair is tried.
  base::Error last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto ports = ListenOnPortPair();
    if (!ports) return base::Fail(ports.error());
    tpm->port_ = ports->port;
    last = tpm->Spawn(ports->ctrl_fd, startup_locality == 0);
    ::close(ports->ctrl_fd);
    if (!last) last = tpm->AwaitReady();
    if (!last && startup_locality != 0) last = tpm->StartUpAt(startup_locality);
    if (!last) return tpm;
    tpm->Stop();
  }
  return base::Fail(last);
}

base::Error SoftwareTpm::Spawn(int ctrl_fd, bool startup) {
  // The child sees the control socket as fd 3. With `startup`, swtpm itself sends
  // TPM2_Startup(CLEAR) at locality 0.
  std::vector<std::string> args = {
      "swtpm", "socket", "--tpm2",
      "--server", base::Sprintf("type=tcp,port=%d,bindaddr=127.0.0.1", port_),
      "--ctrl", "type=tcp,fd=3",
      "--flags", startup ? "not-need-init,startup-clear" : "not-need-init",
      "--tpmstate", "dir=" + dir_.string(),
      "--log", "file=" + (dir_ / "swtpm.log").string(),
  };
  std::vector<char*> argp = CStrings(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ctrl_fd, 3);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "swtpm", &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Errorf("start swtpm: %v", base::MakeSystemError(rc));
  pid_ = pid;
  return {};
}

base::Error SoftwareTpm::AwaitReady() {
  // Answered once swtpm serves its control channel, by which time its server port is bound.
  auto result = RunCommand(
      {"swtpm_ioctl", "--tcp", base::Sprintf("127.0.0.1:%d", port_ + 1), "-e"});
  if (!result) return result.error();
  if (result->exit_code != 0) {
    std::string log = Slurp(dir_ / "swtpm.log");
    return base::Errorf("swtpm on port %d did not start: %s%s", port_, result->err, log);
  }
  return {};
}

base::Error SoftwareTpm::StartUpAt(int locality) {
  // tpm2-tools cannot choose a locality (the swtpm TCTI sets locality 0 whenever it connects),
  // so the locality is set on the control channel and TPM2_Startup(CLEAR) sent as raw bytes.
  auto set_locality = [this](int l) -> base::Error {
    auto result = RunCommand({"swtpm_ioctl", "--tcp", base::Sprintf("127.0.0.1:%d", port_ + 1),
                              "-l", std::to_string(l)});
    if (!result) return result.error();
    if (result->exit_code != 0) return base::Errorf("swtpm: set locality %d: %s", l, result->err);
    return {};
  };
  if (base::Error err = set_locality(locality)) return err;
  constexpr std::uint8_t kStartupClear[] = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0c,
                                            0x00, 0x00, 0x01, 0x44, 0x00, 0x00};
  std::uint8_t response[10] = {};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("swtpm: socket: %v", base::MakeSystemError(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  base::Error err;
  std::size_t got = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::write(fd, kStartupClear, sizeof kStartupClear) != static_cast<ssize_t>(sizeof kStartupClear)) {
    err = base::Errorf("swtpm: send TPM2_Startup: %v", base::MakeSystemError(errno));
  }
  while (!err && got < sizeof response) {
    ssize_t n = ::read(fd, response + got, sizeof response - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = base::Error("swtpm: TPM2_Startup: short response");
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err) return err;
  const std::uint32_t code = std::uint32_t{response[6]} << 24 | std::uint32_t{response[7]} << 16 |
                             std::uint32_t{response[8]} << 8 | response[9];
  if (code != 0) {
    return base::Errorf("swtpm: TPM2_Startup at locality %d: response code 0x%x", locality, code);
  }
  return set_locality(0);
}

void SoftwareTpm::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

SoftwareTpm::~SoftwareTpm() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string SoftwareTpm::Tcti() const {
  return base::Sprintf("swtpm:host=127.0.0.1,port=%d", port_);
}

std::string SoftwareTpm::Path(std::string_view name) const { return (dir_ / name).string(); }

base::Result<base::Bytes> SoftwareTpm::ReadFile(std::string_view name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: cannot open", Path(name)));
  return base::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

base::Error SoftwareTpm::WriteFile(std::string_view name, base::ByteView data) const {
  std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return base::Errorf("write %s: failed", Path(name));
  return {};
}

base::Result<CommandResult> SoftwareTpm::Run(const std::vector<std::string>& argv) {
  auto result = RunCommand(argv, {"TPM2TOOLS_TCTI=" + Tcti()});
  if (!result) return result;
  if (base::Error err = FlushTransient()) return base::Fail(err);
  return result;
}

base::Result<std::string> SoftwareTpm::ToolOutput(const std::vector<std::string>& argv) {
  auto result = Run(argv);
  if (!result) return base::Fail(result.error());
  if (result->exit_code != 0) {
    return base::Fail(base::Errorf("%s: exit %d: %s", CommandText(argv), result->exit_code,
                                   result->err));
  }
  return result->out;
}

base::Error SoftwareTpm::Tool(const std::vector<std::string>& argv) {
  auto out = ToolOutput(argv);
  return out ? base::Error() : out.error();
}

base::Error SoftwareTpm::FlushTransient() {
  const std::vector<std::string> argv = {"tpm2_flushcontext", "-t"};
  auto result = RunCommand(argv, {"TPM2TOOLS_TCTI=" + Tcti()});
  if (!result) return result.error();
  if (result->exit_code != 0) {
    return base::Errorf("%s: exit %d: %s", CommandText(argv), result->exit_code, result->err);
  }
  return {};
}

void SkipOrFailWithoutTools() {
  if (std::string missing = MissingTools(); !missing.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }
}

void SoftwareTpmTest::SetUp() {
  SkipOrFailWithoutTools();
  if (IsSkipped() || HasFatalFailure()) return;
  auto started = SoftwareTpm::Start();
  ASSERT_TRUE(started) << started.error().message();
  tpm_ = std::move(*started);
}

}  // namespace tpm::testing
