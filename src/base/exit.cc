#include "base/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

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

}  // namespace

void SetExitFlush(std::function<void()> flush) {
  std::lock_guard<std::mutex> l(FlushMutex());
  FlushStep() = std::move(flush);
}

void Exit(int status) {
  static std::mutex exiting;
  exiting.lock();  // never released: the process ends while holding it
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> l(FlushMutex());
    step = FlushStep();
  }
  if (step) step();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (__gcov_dump != nullptr) __gcov_dump();
  std::_Exit(status);
}

}  // namespace base
