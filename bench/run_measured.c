// Runs a command and reports its wall time, exit status and peak resident memory.
//
//   run_measured [-o <report file>] <program> [arguments...]
//
// The command inherits standard input, output and error. When it has ended, one line
//   status=<exit status or 128+signal> wall_us=<microseconds> cpu_us=<microseconds> maxrss_kib=<KiB>
// is written to the report file (replacing it), or to standard error without -o; cpu_us is the
// command's user and system time together.
//
// The benchmark scripts launch their commands through this small process rather than from
// Python: the kernel counts a child's peak memory from the moment of its fork, so a child forked
// from the interpreter starts with the interpreter's resident pages in its peak (about 19 MiB),
// one forked from here with this program's (about 1 MiB).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowMicros(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  int first = 1;
  int report = 2;
  if (argc > 2 && strcmp(argv[1], "-o") == 0) {
    report = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (report < 0) {
      perror("run_measured: report file");
      return 2;
    }
    first = 3;
  }
  if (argc <= first) {
    fputs("usage: run_measured [-o <report file>] <program> [arguments...]\n", stderr);
    return 2;
  }
  const long long start = NowMicros();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("run_measured: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[first], argv + first);
    fprintf(stderr, "run_measured: %s: %s\n", argv[first], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("run_measured: wait4");
      return 2;
    }
  }
  const long long wall = NowMicros() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long cpu = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  dprintf(report, "status=%d wall_us=%lld cpu_us=%lld maxrss_kib=%ld\n", code, wall, cpu, usage.ru_maxrss);
  return 0;
}
