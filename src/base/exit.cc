/*
 * Ends the process in a fixed order: the installed flush step, or the coverage report when there
 * is none, then the standard streams, then the leak check, and last _Exit, which flushes no
 * buffers itself.
 */
#include "base/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define HALVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVANE_LEAK_CHECK 1
#endif
#endif
#if defined(HALVANE_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

// Weak, so the program links without the coverage run-time; the address is then null and must be
// tested before the call.
extern "C" void __gcov_dump(void) __attribute__((weak));

namespace base {
namespace {

std::mutex& FlushMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::function<void()>& FlushStep() {
  static auto* step = new std::function<void()>();
  return *step;
}

// _Exit skips the sanitizer's own check at exit, so it runs here: a leak fails the process.
int AfterLeakCheck(int status) {
#if defined(HALVANE_LEAK_CHECK)
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> l(one_at_a_time);
  if (__lsan_do_recoverable_leak_check() != 0) return kLeakExitStatus;
#endif
  return status;
}

}  // namespace

void SetExitFlush(std::function<void()> flush) {
  std::lock_guard<std::mutex> l(FlushMutex());
  FlushStep() = std::move(flush);
}

void WriteCoverageReport() {
  if (__gcov_dump != nullptr) __gcov_dump();
}

void Exit(int status) {
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> l(FlushMutex());
    // Copied so that the step runs without the lock; a step that calls Exit or SetExitFlush would
    // otherwise deadlock on this mutex.
    step = FlushStep();
  }
  if (step) {
    step();
  } else {
    WriteCoverageReport();
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(AfterLeakCheck(status));
}

}  // namespace base
