// The Windows form of the tests' children. The programs they start are Linux ones (python3,
// openssl, /bin/sh), which a Windows process can start only under wine, and there not as a child:
// wine's CreateProcessW runs a Linux program detached, with no process handle (the id it gives
// is 0), /dev/null as its standard input and output and wine's own standard error. So each
// Child runs through a /bin/sh script in a folder of its own below the temporary folder: the
// script takes the program's input from a file, sends its output and error to files, writes its
// exit status to a file when it ends, and kills its process group (setsid gives it one of its own)
// then, or when this side asks (the "stop" file), or when the test process (wine's Unix process)
// has ended. A thread reads the files as they grow. Arguments that are Windows paths with a
// drive are handed on as wine's Unix names of them. On a Windows without wine, Start fails.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/format.h"
#include "base/os/file.h"
#include "base/os/win32.h"
#include "testing/e2e/child.h"

namespace e2e {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
// How long a child that was told to stop may take to end its group.
constexpr auto kStopLimit = std::chrono::seconds(30);

std::filesystem::path Native(const std::string& path) { return base::os::win32::Widen(path); }

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(Native(path), ec);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` to `path` whole: a reader sees the old file or the new one.
base::Error WriteWhole(const std::string& path, const std::string& text) {
  const std::string next = path + ".new";
  {
    std::ofstream out(Native(next), std::ios::binary);
    out << text;
    if (!out.flush()) return base::Error(base::Sprintf("write %s failed", next));
  }
  // MoveFileExW itself: <windows.h> names its ReplaceFileA/W "ReplaceFile", as base::os calls its own.
  if (!::MoveFileExW(Native(next).c_str(), Native(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return base::os::win32::LastWin32Error();
  }
  return base::Error();
}

// wine's Unix name of the Windows path `path` (kernel32's wine_get_unix_file_name); fails
// without wine.
base::Result<std::string> UnixName(const std::string& path) {
  using UnixFileName = char* (*)(const wchar_t*);
  static const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) {
    return base::Fail(base::Error("the tests' peer programs are Linux programs, which run only under wine"));
  }
  const std::wstring wide = base::os::win32::Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return base::Fail(base::Errorf("%s: %w", path, base::os::win32::LastWin32Error()));
  full.resize(n);
  char* name = unix_file_name(full.c_str());
  if (name == nullptr) return base::Fail(base::Error(base::Sprintf("%s has no Unix name", path)));
  std::string out(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

bool IsDrivePath(std::string_view s) {
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

// `arg` as the Linux program reads it: a Windows path with a drive ("C:\x", "Z:/y"), the whole
// argument or the value after its first "=" ("--key=C:\k", "name=C:\k"), as its Unix name;
// anything else as it is.
base::Result<std::string> ForLinux(const std::string& arg) {
  if (IsDrivePath(arg)) return UnixName(arg);
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || !IsDrivePath(std::string_view(arg).substr(eq + 1))) return arg;
  auto name = UnixName(arg.substr(eq + 1));
  if (!name) return base::Fail(name.error());
  return arg.substr(0, eq + 1) + *name;
}

std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// wine's Unix process id of this process: /proc/self seen through wine's drive of the root.
base::Result<long long> UnixPid() {
  std::ifstream stat("Z:\\proc\\self\\stat");
  long long pid = 0;
  if (!(stat >> pid) || pid <= 0) return base::Fail(base::Error("no Z:\\proc\\self\\stat: not under wine"));
  return pid;
}

// The script that runs the program (`command`, quoted) in folder `dir` (a Unix name) for the
// process `parent`.
std::string Script(const std::string& dir, const std::string& command, Output output, long long parent) {
  const char* stdout_to = output == Output::kPipe ? ">\"$f/out\"" : output == Output::kDevFull ? ">/dev/full" : ">&-";
  return base::Sprintf(
      "f=%s\n"
      "PATH=/usr/local/bin:/usr/bin:/bin; export PATH\n"
      "exec </dev/null >/dev/null 2>\"$f/script.err\"\n"
      "echo $$ >\"$f/pid.new\" && mv \"$f/pid.new\" \"$f/pid\"\n"
      "%s <\"$f/in\" %s 2>\"$f/err\" &\n"
      "child=$!\n"
      "(\n"
      "  while kill -0 %d 2>/dev/null && [ ! -e \"$f/stop\" ]; do\n"
      "    if [ -e \"$f/signal\" ]; then kill -\"$(cat \"$f/signal\")\" $child; rm -f \"$f/signal\"; fi\n"
      "    sleep 0.05\n"
      "  done\n"
      "  touch \"$f/ended\"; kill -KILL 0\n"
      ") &\n"
      "wait $child\n"
      "echo $? >\"$f/status.new\" && mv \"$f/status.new\" \"$f/status\"\n"
      "kill -KILL 0\n",
      ShellQuoted(dir), command, stdout_to, parent);
}

}  // namespace

base::Result<std::unique_ptr<Child>> Child::Start(const std::vector<std::string>& argv, std::string_view input,
                                                  Output output) {
  if (argv.empty()) return base::Fail(base::Error("start: empty command"));
  auto parent = UnixPid();
  if (!parent) return base::Fail(base::Errorf("start %s: %w", argv[0], parent.error()));
  std::string command;
  for (const std::string& arg : argv) {
    auto linux_arg = ForLinux(arg);
    if (!linux_arg) return base::Fail(base::Errorf("start %s: %w", argv[0], linux_arg.error()));
    command += (command.empty() ? "" : " ") + ShellQuoted(*linux_arg);
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return base::Fail(base::Error(base::Sprintf("start %s: no temporary folder: %s", argv[0], ec.message())));
  auto dir = base::os::MakeTempDir(base::os::win32::Narrow((temp / L"halvane-child-").wstring()));
  if (!dir) return base::Fail(base::Errorf("start %s: %w", argv[0], dir.error()));

  std::unique_ptr<Child> child(new Child());
  child->program_ = argv[0];
  child->files_ = *dir;
  auto unix_dir = UnixName(*dir);
  if (!unix_dir) return base::Fail(base::Errorf("start %s: %w", argv[0], unix_dir.error()));
  const std::string script = *dir + "\\run.sh";
  for (auto [path, text] : {std::pair{*dir + "\\in", std::string(input)},
                            std::pair{script, Script(*unix_dir, command, output, *parent)}}) {
    if (base::Error e = WriteWhole(path, text)) return base::Fail(base::Errorf("start %s: %w", argv[0], e));
  }
  auto unix_script = UnixName(script);
  if (!unix_script) return base::Fail(base::Errorf("start %s: %w", argv[0], unix_script.error()));

  // No handles are handed on; a new process group keeps wine from giving it this console.
  std::wstring line = base::os::win32::Widen("/usr/bin/setsid /bin/sh " + *unix_script);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &info)) {
    return base::Fail(base::Errorf("start %s: %w", argv[0], base::os::win32::LastWin32Error()));
  }
  // wine gives no handles for a Linux program; a Windows one (there is none here) would be let go.
  if (info.hThread != nullptr) ::CloseHandle(info.hThread);
  if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(*dir + "\\pid")) {
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Fail(base::Error(base::Sprintf("start %s: its script did not start within 30 seconds; %s",
                                                  argv[0], Slurp(*dir + "\\script.err"))));
    }
    std::this_thread::sleep_for(kPoll);
  }
  child->pid_ = static_cast<pid_t>(std::atoll(Slurp(*dir + "\\pid").c_str()));
  child->reader_ = std::thread([c = child.get()] { c->Read(); });
  return child;
}

void Child::Read() {
  const std::string files[] = {files_ + "\\out", files_ + "\\err"};
  std::string* sinks[] = {&out_, &err_};
  std::streamoff offsets[] = {0, 0};
  std::chrono::steady_clock::time_point stop_deadline{};
  while (true) {
    // Seen before the last reads, so that they take in everything written before the end.
    const bool exited = Exists(files_ + "\\status");
    const bool ended = exited || Exists(files_ + "\\ended");
    bool grew = false;
    for (int i = 0; i < 2; ++i) {
      std::ifstream in(Native(files[i]), std::ios::binary);
      if (!in || !in.seekg(offsets[i])) continue;
      std::stringstream more;
      more << in.rdbuf();
      const std::string bytes = more.str();
      if (bytes.empty()) continue;
      offsets[i] += static_cast<std::streamoff>(bytes.size());
      std::lock_guard lock(mu_);
      sinks[i]->append(bytes);
      grew = true;
    }
    if (grew) changed_.notify_all();
    if (ended) break;
    if (Exists(files_ + "\\stop")) {
      if (stop_deadline == std::chrono::steady_clock::time_point{}) {
        stop_deadline = std::chrono::steady_clock::now() + kStopLimit;
      } else if (std::chrono::steady_clock::now() > stop_deadline) {
        break;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  std::lock_guard lock(mu_);
  exited_ = drained_ = true;
  changed_.notify_all();
}

void Child::Signal(int signal) {
  if (!reaped_) (void)WriteWhole(files_ + "\\signal", std::to_string(signal));
}

void Child::KillGroupAndReap() {
  if (reaped_) return;
  (void)WriteWhole(files_ + "\\stop", "");
  if (reader_.joinable()) reader_.join();
  reaped_ = true;
}

void Child::ReapEnded(Outcome& outcome) {
  reaped_ = true;
  // The shell's status: 128 + the signal's number for a program a signal ended; none when the
  // group was killed from here.
  const std::string status = Slurp(files_ + "\\status");
  const int code = status.empty() ? 128 + 9 : std::atoi(status.c_str());
  outcome.status = code > 128 ? -1 : code;
  outcome.signal = code > 128 ? code - 128 : 0;
}

Child::~Child() {
  KillGroupAndReap();
  std::error_code ec;
  std::filesystem::remove_all(Native(files_), ec);
}

}  // namespace e2e
