// process: running outside programs as child processes (credential commands, certificate-provider
// commands, the certificate signer, the tests' helper programs).
//
// A child is started from an argument list, never through a shell, with exactly the environment
// the caller gives (nothing of this process's environment leaks in unless the caller copies it,
// see Environ; on Windows SYSTEMROOT is added when the caller leaves it out, since Windows' own
// libraries do not load without it), with everything it starts bound to it: on POSIX the child
// leads a process group of its own, on Windows it runs in a job object of its own whose last
// handle, held by this process, kills whatever is still in it when it closes (also when this
// process ends). Stopping the child stops what it started.
//
// RunProcess waits for a child and collects its standard output and standard error apart; the
// deadline and cancellation of the Context end it. The output is what the child wrote before it
// exited: a descendant that keeps its output open (a daemon started with "setsid cmd &") does not
// hold up the answer, and a write of 0 bytes does not end it (only the closing of its pipe does).
// DuplexChild keeps a child running and talks to it over its standard input and output.
//
// Every child is reaped (its handles closed) before the call that owns it returns or is
// destroyed, so none is left as a zombie. Writing to a child that closed its input fails with an
// error, never SIGPIPE. RunProcess may be called from any thread; a DuplexChild may be read by
// one thread while another writes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace base::os {

// What to run. `argv[0]` is the program: a path when it holds a "/" (on Windows also a "\"),
// else a name looked up in the directories of this process's PATH (on Windows also with each
// extension of PATHEXT). On Windows a program that is a batch file (.bat, .cmd, in any case) is
// refused with kErrBatchFile: Windows would run it through cmd.exe, which parses the arguments
// again, runs what follows a "&" or "|" as commands of its own and expands "%NAME%".
struct Command {
  std::vector<std::string> argv;
  // The child's whole environment, each entry "NAME=value".
  std::vector<std::string> env;
  // The working directory; empty: this process's.
  std::string dir;
  // Given on the child's standard input, which is then closed (empty: it reads end of input).
  std::string stdin_data;
  // At most this many bytes of each of standard output and standard error are kept; the rest is
  // read and dropped, and the ProcessOutput says so.
  std::size_t max_output = 1 << 20;
};

struct ProcessOutput {
  // The exit status, or -1 when a signal ended the child.
  int exit_code = -1;
  // Empty for exit status 0; else "exit status N" or "signal: NAME" (with "(core dumped)").
  base::Error exit_error;
  std::string stdout_data;
  std::string stderr_data;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

// Runs the command and waits until it exits or its output ends, whichever comes first; once it
// has exited, what its output pipes already hold is read, whatever was left running in its
// process group (job) is killed, and it is reaped. An error means the child did not start or
// could not be waited for, or the context ended first: then the child's whole process group
// (job) is killed, the child is reaped, and the context's error (kErrDeadlineExceeded,
// kErrCanceled) is returned unchanged. A child that ran and ended, however it ended, gives a
// ProcessOutput.
base::Result<ProcessOutput> RunProcess(const base::ContextPtr& ctx, const Command& cmd);

// A running child whose standard input and output are pipes to this process and whose standard
// error is this process's. Destroying it closes the pipes, kills the child's process group (job)
// if the child still runs, and reaps it.
class DuplexChild {
 public:
  // Starts `cmd` (its `stdin_data` and `max_output` are not used).
  static base::Result<std::unique_ptr<DuplexChild>> Start(const Command& cmd);
  ~DuplexChild();
  DuplexChild(const DuplexChild&) = delete;
  DuplexChild& operator=(const DuplexChild&) = delete;

  // The child's process id.
  std::int64_t pid() const;

  // Reads what the child wrote next: at least one byte, or 0 at the end of its output (its
  // writes of 0 bytes are passed over).
  base::Result<std::size_t> Read(char* buf, std::size_t size);
  // Writes all of `data` to the child's input; an error when the child closed it.
  base::Error Write(std::string_view data);
  // Closes the child's input, then its output (first error wins); a second call fails with
  // kErrAlreadyClosed.
  base::Error Close();
  // Kills the child's process group (job); an error once the child has been waited for.
  base::Error Kill();
  // Waits for the child to end and reaps it; its exit status (or -1 after a signal, or after
  // Kill on Windows). Later calls give the same answer.
  base::Result<int> Wait();

 private:
  struct State;  // the platform's handles of the child
  explicit DuplexChild(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

inline constexpr base::Sentinel kErrAlreadyClosed{"file already closed"};
// Starting a batch file on Windows; the error names it ("exec \"C:\\...\\sign.bat\": ...").
inline constexpr base::Sentinel kErrBatchFile{
    "batch files are not run, since cmd.exe would take their arguments for commands of its own"};

// This process's environment as "NAME=value" entries, in order.
std::vector<std::string> Environ();

}  // namespace base::os
