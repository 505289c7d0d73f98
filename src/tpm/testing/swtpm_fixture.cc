#include "tpm/testing/swtpm_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/format.h"
#include "base/testutil/tied_child.h"


namespace tpm::testing {

namespace fs = std::filesystem;

// Every software TPM of this process keeps its state below one folder, <tmp>/halvane-swtpm-XXXXXX,
// whose file "lock" this process holds locked while the folder is in use. The folder goes when
// the process's last TPM stops. A folder whose lock nobody holds was left by a process that was
// killed (its TPMs died with it, being tied children); the next start of a TPM, in any process,
// removes it.
class StateRoot {
 public:
  static base::Result<std::shared_ptr<StateRoot>> Acquire();
  ~StateRoot();
  const fs::path& path() const { return path_; }

 private:
  StateRoot(fs::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  static void RemoveAbandoned(const fs::path& tmp);

  fs::path path_;
  int lock_fd_;
};

namespace {

constexpr std::string_view kStatePrefix = "halvane-swtpm-";

fs::path TempFolder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// TPM commands the fixture sends itself, as raw bytes on the TPM's server port.
constexpr std::size_t kHeaderSize = 10;  // tag, size, command or response code
constexpr std::uint32_t kMaxResponse = 4096;
constexpr std::uint32_t kTransientFirst = 0x80000000;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A command without sessions (TPM_ST_NO_SESSIONS) whose parameters are `fields`, each written
// big-endian in `width` bytes.
base::Bytes Command(std::uint32_t code, std::initializer_list<std::uint32_t> fields, int width) {
  base::Bytes out;
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put(0x8001, 2);
  put(static_cast<std::uint32_t>(kHeaderSize + fields.size() * static_cast<std::size_t>(width)), 4);
  put(code, 4);
  for (std::uint32_t field : fields) put(field, width);
  return out;
}

std::uint32_t ResponseCode(const base::Bytes& response) { return BigEndian32(response.data() + 6); }

constexpr const char* kRequiredTools[] = {"swtpm", "swtpm_ioctl", "tpm2_createprimary", "tpm2_create",
                                          "tpm2_flushcontext", "tpm2_print", "tpm2_readpublic"};

bool OnPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / tool;
    if (::access(candidate.string().c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listening TCP socket on 127.0.0.1 at `port` (0: any free port), or -1. A port that only
// closed connections still hold (TIME_WAIT, plentiful on a busy test machine) counts as free.
int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

// An unnamed file in the temporary folder for a command's output, gone when it is closed.
int UnnamedFile() {
  std::string name = (TempFolder() / "tpmcmd-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

std::string ReadFrom(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

base::Result<std::shared_ptr<StateRoot>> StateRoot::Acquire() {
  static std::mutex mu;
  static std::weak_ptr<StateRoot> current;
  std::lock_guard lock(mu);
  if (auto root = current.lock()) return root;

  const fs::path tmp = TempFolder();
  RemoveAbandoned(tmp);
  // Made and locked under a name the removal passes over, then renamed into place, so no other
  // process ever sees the folder unlocked.
  std::string staging = (tmp / "halvane-swtpm.new-XXXXXX").string();
  if (::mkdtemp(staging.data()) == nullptr) {
    return base::Fail(base::Errorf("swtpm state folder: %v", base::MakeSystemError(errno)));
  }
  const int fd = ::open((fs::path(staging) / "lock").string().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  const fs::path final_path = tmp / (std::string(kStatePrefix) + staging.substr(staging.size() - 6));
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(staging.c_str(), final_path.string().c_str()) != 0) {
    base::Error err = base::MakeSystemError(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(staging, ec);
    return base::Fail(base::Errorf("swtpm state folder: %v", err));
  }
  std::shared_ptr<StateRoot> root(new StateRoot(final_path, fd));
  current = root;
  return root;
}

void StateRoot::RemoveAbandoned(const fs::path& tmp) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kStatePrefix) || !it->is_directory(ec) || it->is_symlink(ec)) {
      continue;
    }
    const int fd = ::open((it->path() / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
    ::close(fd);
  }
}

StateRoot::~StateRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  ::close(lock_fd_);
}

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
  const int out_fd = UnnamedFile();
  const int err_fd = out_fd < 0 ? -1 : UnnamedFile();
  if (out_fd < 0 || err_fd < 0) {
    base::Error err = base::MakeSystemError(errno);
    if (out_fd >= 0) ::close(out_fd);
    return base::Fail(base::Errorf("run %s: %v", argv[0], err));
  }
  base::testutil::ChildOptions options{
      .fds = {base::testutil::ChildFd::Open(0, "/dev/null", O_RDONLY), base::testutil::ChildFd::Dup(out_fd, 1),
              base::testutil::ChildFd::Dup(err_fd, 2)}};
  if (!env.empty()) options.env = base::testutil::EnvironmentWith(env);
  auto pid = base::testutil::StartTiedChild(argv, options);
  CommandResult result;
  if (pid) {
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFrom(out_fd);
    result.err = ReadFrom(err_fd);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (!pid) return base::Fail(base::Errorf("run %s: %v", argv[0], pid.error()));
  return result;
}

base::Result<std::unique_ptr<SoftwareTpm>> SoftwareTpm::Start(int startup_locality) {
  if (startup_locality != 0 && startup_locality != 3) {
    return base::Fail(base::Errorf("swtpm: start-up locality %d is not 0 or 3", startup_locality));
  }
  auto root = StateRoot::Acquire();
  if (!root) return base::Fail(root.error());
  std::string dir_template = ((*root)->path() / "tpm-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return base::Fail(base::Errorf("swtpm state directory: %v", base::MakeSystemError(errno)));
  }
  std::unique_ptr<SoftwareTpm> tpm(new SoftwareTpm());
  tpm->root_ = *std::move(root);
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
  auto pid = base::testutil::StartTiedChild(
      {
          "swtpm", "socket", "--tpm2",
          "--server", base::Sprintf("type=tcp,port=%d,bindaddr=127.0.0.1", port_),
          "--ctrl", "type=tcp,fd=3",
          "--flags", startup ? "not-need-init,startup-clear" : "not-need-init",
          "--tpmstate", "dir=" + dir_.string(),
          "--log", "file=" + (dir_ / "swtpm.log").string(),
      },
      {.fds = {base::testutil::ChildFd::Open(0, "/dev/null", O_RDONLY), base::testutil::ChildFd::Dup(ctrl_fd, 3)}});
  if (!pid) return base::Errorf("start swtpm: %v", pid.error());
  pid_ = *pid;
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
  auto response = Transact(Command(0x00000144, {0x0000}, 2));  // TPM2_Startup(TPM_SU_CLEAR)
  if (!response) return base::Errorf("swtpm: TPM2_Startup: %v", response.error());
  if (std::uint32_t code = ResponseCode(*response); code != 0) {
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

base::Result<base::Bytes> SoftwareTpm::Transact(base::ByteView command) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Errorf("socket: %v", base::MakeSystemError(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  base::Error err;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    err = base::Errorf("send: %v", base::MakeSystemError(errno));
  }
  // The response's header holds its whole size.
  base::Bytes response(kHeaderSize);
  std::size_t got = 0;
  while (!err && got < response.size()) {
    ssize_t n = ::read(fd, response.data() + got, response.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = base::Errorf("short response (%d of %d bytes)", got, response.size());
      break;
    }
    got += static_cast<std::size_t>(n);
    if (got == kHeaderSize) {
      const std::uint32_t size = BigEndian32(response.data() + 2);
      if (size < kHeaderSize || size > kMaxResponse) {
        err = base::Errorf("response size %d", size);
        break;
      }
      response.resize(size);
    }
  }
  ::close(fd);
  if (err) return base::Fail(err);
  return response;
}

base::Error SoftwareTpm::FlushTransient() {
  // Without a resource manager every object a tool loaded stays loaded: list the transient
  // handles (TPM2_GetCapability of TPM_CAP_HANDLES from TRANSIENT_FIRST) and flush each, until
  // the list is empty. A TPM holds only a few, so two rounds are the most a list takes.
  for (int round = 0; round < 4; ++round) {
    auto listed = Transact(Command(0x0000017A, {0x00000001, kTransientFirst, 64}, 4));
    if (!listed) return base::Errorf("swtpm: list transient handles: %v", listed.error());
    if (std::uint32_t code = ResponseCode(*listed); code != 0) {
      return base::Errorf("swtpm: list transient handles: response code 0x%x", code);
    }
    // moreData (1 byte), capability (4), count (4), then the handles.
    constexpr std::size_t kHandlesAt = kHeaderSize + 9;
    if (listed->size() < kHandlesAt) return base::Error("swtpm: list transient handles: short response");
    const std::uint32_t count = BigEndian32(listed->data() + kHandlesAt - 4);
    if (listed->size() != kHandlesAt + 4 * std::size_t{count}) {
      return base::Errorf("swtpm: list transient handles: %d handles in %d bytes", count, listed->size());
    }
    if (count == 0) return {};
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t handle = BigEndian32(listed->data() + kHandlesAt + 4 * i);
      auto flushed = Transact(Command(0x00000165, {handle}, 4));
      if (!flushed) return base::Errorf("swtpm: flush 0x%x: %v", handle, flushed.error());
      if (std::uint32_t code = ResponseCode(*flushed); code != 0) {
        return base::Errorf("swtpm: flush 0x%x: response code 0x%x", handle, code);
      }
    }
  }
  return base::Error("swtpm: transient objects remain after flushing them");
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
