// The Windows children: CreateProcessW with exactly the three standard handles inherited (a
// handle list), started suspended and resumed once they are in a job object of their own, which
// kills them and whatever they started when its last handle closes. Windows has no signals: a
// child that this file kills ends with kKilledExitCode, and "-1 after a signal" means killed here.
#include "base/os/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/env.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/os/internal/command_line.h"
#include "base/os/internal/pipe_windows.h"
#include "base/os/path.h"
#include "base/os/win32.h"

namespace base::os {
namespace {

using internal::Collect;
using internal::Drain;
using internal::Handle;
using internal::OverlappedPipe;
using internal::Transfer;
using win32::LastWin32Error;
using win32::Narrow;
using win32::Widen;

// The exit status that TerminateJobObject gives the processes it ends (128 + SIGKILL's number,
// as a POSIX shell reports a killed command).
constexpr UINT kKilledExitCode = 137;

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The extensions of PATHEXT (".com;.exe;.bat;.cmd" when it is unset), in lower case.
std::vector<std::string> ExecutableExtensions() {
  std::string list = AsciiLower(base::Getenv("PATHEXT"));
  if (list.empty()) list = ".com;.exe;.bat;.cmd";
  std::vector<std::string> extensions;
  for (std::string_view rest = list; !rest.empty();) {
    const std::size_t semicolon = rest.find(';');
    std::string_view ext = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (!ext.empty() && ext[0] == '.') extensions.emplace_back(ext);
  }
  return extensions;
}

// `path` itself when it has one of `extensions` and is a file, else the first `path` + extension
// that is a file.
std::optional<std::string> FindExecutable(const std::string& path, const std::vector<std::string>& extensions) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && path.find_first_of("\\/", dot) == std::string::npos &&
      std::find(extensions.begin(), extensions.end(), AsciiLower(path.substr(dot))) != extensions.end() && IsFile(path)) {
    return path;
  }
  for (const std::string& ext : extensions) {
    if (IsFile(path + ext)) return path + ext;
  }
  return std::nullopt;
}

// The file to run for `program`: a path as it is (with an extension added when that names the
// file), else the first executable file of that name in this process's PATH.
base::Result<std::string> LookPath(const std::string& program) {
  const std::vector<std::string> extensions = ExecutableExtensions();
  if (program.find_first_of("\\/:") != std::string::npos) {
    // A path that names no file fails in CreateProcessW with the system's own error.
    return FindExecutable(program, extensions).value_or(program);
  }
  const std::string path = base::Getenv("PATH");
  for (std::string_view dirs = path; !dirs.empty();) {
    const std::size_t semicolon = dirs.find(';');
    std::string dir(dirs.substr(0, semicolon));
    dirs = semicolon == std::string_view::npos ? std::string_view() : dirs.substr(semicolon + 1);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (auto found = FindExecutable(dir + program, extensions)) return *found;
  }
  return base::Fail(base::Errorf("exec: %q: executable file not found in %%PATH%%", program));
}

// Whether Windows would run `path` through cmd.exe (which it does for a batch file even when
// it is named directly): the extension of its last component, without the dots and blanks that
// Windows drops from the end of a name, begins with "bat" or "cmd" in any case. A name that only
// begins so ("x.bat:stream", "x.batch") is taken for one too, since what Windows makes of such a
// name cannot be told here; a folder's name does not count.
bool IsBatchFileName(std::string_view path) {
  std::string_view name = LastPathElement(path);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = AsciiLower(name.substr(dot + 1, 3));
  return extension == "bat" || extension == "cmd";
}

// The environment block of CreateProcessW: each entry and a terminating null, one more at the
// end. SYSTEMROOT is added from this process when the entries lack it.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  bool has_root = false;
  for (const std::string& entry : env) {
    has_root = has_root || AsciiLower(entry.substr(0, entry.find('='))) == "systemroot";
    block += Widen(entry);
    block += L'\0';
  }
  if (const std::string root = base::Getenv("SYSTEMROOT"); !has_root && !root.empty()) {
    block += Widen("SYSTEMROOT=" + root);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A new job object that kills what is in it when its last handle closes.
base::Result<Handle> KillOnCloseJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return base::Fail(base::Errorf("process: job object: %v", LastWin32Error()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return base::Fail(base::Errorf("process: job object: %v", LastWin32Error()));
  }
  return job;
}

struct Started {
  Handle process;
  Handle job;
  DWORD pid = 0;
};

// Starts the command with the given inheritable handles as its standard input, output and error
// (a null handle: none), suspended until it is in its job.
base::Result<Started> Spawn(const Command& cmd, HANDLE in, HANDLE out, HANDLE err) {
  if (cmd.argv.empty()) return base::Fail(base::Error("process: empty command"));
  auto path = LookPath(cmd.argv[0]);
  if (!path) return base::Fail(path.error());
  if (IsBatchFileName(*path)) return base::Fail(base::Errorf("exec %q: %w", *path, kErrBatchFile));
  auto line = internal::WindowsCommandLine(cmd.argv);
  if (!line) return base::Fail(line.error());
  std::wstring wline = Widen(*line);
  const std::wstring wpath = Widen(*path), wdir = Widen(cmd.dir);
  std::wstring env = EnvironmentBlock(cmd.env);
  auto job = KillOnCloseJob();
  if (!job) return base::Fail(job.error());

  // The child inherits the standard handles and nothing else, each named once.
  HANDLE inherited[3];
  std::size_t count = 0;
  for (HANDLE h : {in, out, err}) {
    if (h != nullptr && std::find(inherited, inherited + count, h) == inherited + count) inherited[count++] = h;
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::Fail(base::Errorf("process: attribute list: %v", LastWin32Error()));
  }
  if (count > 0 && !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                count * sizeof(HANDLE), nullptr, nullptr)) {
    const base::Error cause = LastWin32Error();
    ::DeleteProcThreadAttributeList(attributes);
    return base::Fail(base::Errorf("process: attribute list: %v", cause));
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes;
  // A process group of its own, as on POSIX: the console's Ctrl-C does not reach the child.
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(wpath.c_str(), wline.data(), nullptr, nullptr, count > 0, flags, env.data(),
                                        wdir.empty() ? nullptr : wdir.c_str(), &info.StartupInfo, &pi);
  const base::Error cause = created ? base::Error() : LastWin32Error();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) return base::Fail(base::Errorf("exec %q: %w", *path, cause));
  Started started{Handle(pi.hProcess), std::move(*job), pi.dwProcessId};
  Handle thread(pi.hThread);
  if (!::AssignProcessToJobObject(started.job.get(), started.process.get()) || ::ResumeThread(thread.get()) == DWORD(-1)) {
    const base::Error failed = LastWin32Error();
    ::TerminateProcess(started.process.get(), kKilledExitCode);
    ::WaitForSingleObject(started.process.get(), INFINITE);
    return base::Fail(base::Errorf("exec %q: job object: %v", *path, failed));
  }
  return started;
}

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) code = DWORD(-1);
  return code;
}

base::Error ExitError(DWORD code) { return code == 0 ? base::Error() : base::Errorf("exit status %d", code); }

// The null device, inheritable, for a child's input that holds nothing.
base::Result<Handle> InheritableNull() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                            nullptr));
  if (!null) return base::Fail(base::Errorf("process: open NUL: %v", LastWin32Error()));
  return null;
}

}  // namespace

base::Result<ProcessOutput> RunProcess(const base::ContextPtr& ctx, const Command& cmd) {
  if (auto err = ctx->Err()) return base::Fail(err);
  auto out_pipe = OverlappedPipe(false);
  if (!out_pipe) return base::Fail(out_pipe.error());
  auto err_pipe = OverlappedPipe(false);
  if (!err_pipe) return base::Fail(err_pipe.error());
  Handle child_in, in_ours;
  if (cmd.stdin_data.empty()) {
    auto null = InheritableNull();
    if (!null) return base::Fail(null.error());
    child_in = std::move(*null);
  } else {
    auto in_pipe = OverlappedPipe(true);
    if (!in_pipe) return base::Fail(in_pipe.error());
    child_in = std::move(in_pipe->theirs);
    in_ours = std::move(in_pipe->ours);
  }
  auto child = Spawn(cmd, child_in.get(), out_pipe->theirs.get(), err_pipe->theirs.get());
  child_in.Reset();
  out_pipe->theirs.Reset();
  err_pipe->theirs.Reset();
  if (!child) return base::Fail(child.error());
  Transfer out(std::move(out_pipe->ours)), err(std::move(err_pipe->ours)), in(std::move(in_ours));

  // The watcher kills the child's job when the caller's context ends first. `done` (under `mu`)
  // is set once the loop below is over.
  Handle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::mutex mu;
  bool done = false, killed = false;
  auto [watch_ctx, stop_watch] = base::WithCancel(ctx);
  const HANDLE job = child->job.get();
  std::thread watcher([&, watch_ctx = watch_ctx] {
    (void)watch_ctx->WaitDone();
    std::lock_guard<std::mutex> lock(mu);
    if (!done && ctx->Err()) {
      ::TerminateJobObject(job, kKilledExitCode);
      killed = true;
      ::SetEvent(wake.get());
    }
  });

  internal::Output kept_out(cmd.max_output), kept_err(cmd.max_output);
  std::size_t written = 0;
  bool woken = false, ended = false;
  if (in.open()) in.StartWrite(cmd.stdin_data);
  while ((out.open() || err.open()) && !woken && !ended) {
    if (out.open()) out.StartRead();
    if (err.open()) err.StartRead();
    HANDLE waits[5];
    DWORD n = 0;
    const DWORD i_out = out.open() ? n : MAXDWORD;
    if (out.open()) waits[n++] = out.event();
    const DWORD i_err = err.open() ? n : MAXDWORD;
    if (err.open()) waits[n++] = err.event();
    const DWORD i_in = in.open() ? n : MAXDWORD;
    if (in.open()) waits[n++] = in.event();
    const DWORD i_wake = n;
    waits[n++] = wake.get();
    const DWORD i_exited = n;
    waits[n++] = child->process.get();
    const DWORD r = ::WaitForMultipleObjects(n, waits, FALSE, INFINITE);
    if (r >= WAIT_OBJECT_0 + n) break;
    const DWORD i = r - WAIT_OBJECT_0;
    if (i == i_wake) woken = true;
    if (i == i_exited) ended = true;
    if (i == i_out) Collect(out, kept_out);
    if (i == i_err) Collect(err, kept_err);
    if (i == i_in) {
      if (const std::optional<std::size_t> w = in.Finish(false)) {
        written += *w;
        // Done, or the child closed its input (it need not read it all): a failed write closes it.
        if (*w == 0 || written == cmd.stdin_data.size()) {
          in.Close();
        } else {
          in.StartWrite(std::string_view(cmd.stdin_data).substr(written));
        }
      }
    }
  }
  if (ended) {
    // What the child wrote before it ended is in the pipes by now.
    Drain(out, kept_out);
    Drain(err, kept_err);
  }
  in.Close();
  out.Close();
  err.Close();

  // The child ends by itself or by the watcher's kill; whatever it left running in its job ends
  // with it.
  const bool waited = ::WaitForSingleObject(child->process.get(), INFINITE) == WAIT_OBJECT_0;
  const base::Error wait_err = waited ? base::Error() : base::Errorf("wait: %v", LastWin32Error());
  ::TerminateJobObject(job, kKilledExitCode);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  stop_watch();
  watcher.join();
  if (killed) return base::Fail(ctx->Err());
  if (wait_err) return base::Fail(wait_err);
  const DWORD code = ExitCodeOf(child->process.get());
  ProcessOutput result;
  result.stdout_data = std::move(kept_out.data);
  result.stdout_truncated = kept_out.truncated;
  result.stderr_data = std::move(kept_err.data);
  result.stderr_truncated = kept_err.truncated;
  result.exit_code = static_cast<int>(code);
  result.exit_error = ExitError(code);
  return result;
}

// ---- DuplexChild ----

struct DuplexChild::State {
  Handle process;
  Handle job;  // its last handle: closing it kills what is left of the child
  DWORD pid = 0;
  Handle in;   // the child's standard input
  Handle out;  // the child's standard output
  bool closed = false;
  std::mutex mu;              // guards status and killed
  std::optional<int> status;  // the exit status, set once waited for
  bool killed = false;
};

DuplexChild::DuplexChild(std::unique_ptr<State> state) : s_(std::move(state)) {}

base::Result<std::unique_ptr<DuplexChild>> DuplexChild::Start(const Command& cmd) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr;
  if (!::CreatePipe(&in_r, &in_w, &inheritable, 0)) {
    return base::Fail(base::Errorf("process: pipe: %v", LastWin32Error()));
  }
  Handle child_in(in_r), in(in_w);
  if (!::CreatePipe(&out_r, &out_w, &inheritable, 0)) {
    return base::Fail(base::Errorf("process: pipe: %v", LastWin32Error()));
  }
  Handle out(out_r), child_out(out_w);
  ::SetHandleInformation(in.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out.get(), HANDLE_FLAG_INHERIT, 0);
  // This process's standard error, as an inheritable copy for the child (none when it has none).
  Handle child_err;
  if (HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE); err != nullptr && err != INVALID_HANDLE_VALUE) {
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), err, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      child_err = Handle(copy);
    }
  }
  auto started = Spawn(cmd, child_in.get(), child_out.get(), child_err.get());
  if (!started) return base::Fail(started.error());
  auto state = std::make_unique<State>();
  state->process = std::move(started->process);
  state->job = std::move(started->job);
  state->pid = started->pid;
  state->in = std::move(in);
  state->out = std::move(out);
  return std::unique_ptr<DuplexChild>(new DuplexChild(std::move(state)));
}

DuplexChild::~DuplexChild() {
  if (!s_->closed) (void)Close();
  bool reaped;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    reaped = s_->status.has_value();
    if (!reaped) {
      ::TerminateJobObject(s_->job.get(), kKilledExitCode);
      s_->killed = true;
    }
  }
  if (!reaped) (void)Wait();
}

std::int64_t DuplexChild::pid() const { return s_->pid; }

base::Result<std::size_t> DuplexChild::Read(char* buf, std::size_t size) {
  return internal::ReadPipe(s_->out.get(), buf, size);
}

base::Error DuplexChild::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    if (!::WriteFile(s_->in.get(), data.data(), static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD)), &n,
                     nullptr)) {
      return base::Errorf("write |1: %v", LastWin32Error());
    }
    data.remove_prefix(n);
  }
  return base::Error();
}

base::Error DuplexChild::Close() {
  if (s_->closed) return base::Errorf("close |0: %w", kErrAlreadyClosed);
  s_->closed = true;
  base::Error first;
  if (!::CloseHandle(s_->in.Release())) first = base::Errorf("close |1: %v", LastWin32Error());
  if (!::CloseHandle(s_->out.Release()) && !first) first = base::Errorf("close |0: %v", LastWin32Error());
  return first;
}

base::Error DuplexChild::Kill() {
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->status) return base::Error("os: process already finished");
  if (!::TerminateJobObject(s_->job.get(), kKilledExitCode)) return base::Errorf("kill: %v", LastWin32Error());
  s_->killed = true;
  return base::Error();
}

base::Result<int> DuplexChild::Wait() {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->status) return *s_->status;
  }
  if (::WaitForSingleObject(s_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return base::Fail(base::Errorf("wait: %v", LastWin32Error()));
  }
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->status) {
    const DWORD code = ExitCodeOf(s_->process.get());
    s_->status = s_->killed && code == kKilledExitCode ? -1 : static_cast<int>(code);
  }
  return *s_->status;
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    env.push_back(Narrow(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

}  // namespace base::os
