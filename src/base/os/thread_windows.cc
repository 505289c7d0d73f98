#include "base/os/thread.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

namespace base::os {

std::int64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace base::os

// libstdc++'s registration of a thread_local object's destructor (what the compiler calls once
// it has constructed one).
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);

namespace {

void DestroyNothing(void*) {}

}  // namespace

// mingw's GCC keeps thread_local variables in emulated TLS: a thread's variables live in blocks
// that libgcc frees from a winpthreads key destructor when the thread ends, and libstdc++ runs
// the thread's thread_local destructors from a key destructor of its own. winpthreads calls the
// destructors in the order the keys were made, and each library makes its key on first use:
// libgcc's when any thread first touches a thread_local, libstdc++'s when the first thread_local
// with a destructor is constructed, which is always later. Left so, every thread_local destructor
// that runs at a thread's end works on freed memory and sees the thread's other thread_locals
// fresh (a unique_ptr's deleter read from there is called as code). Registering one destructor
// before any other code touches a thread_local makes libstdc++'s key the earlier one, so the
// destructors run while the thread's variables still live.
//
// Priority 100 puts this before every other constructor of the program: protobuf's own
// initialisers take 101, and they lock mutexes through std::call_once, which keeps its callable
// in a thread_local. The price: at exit() the main thread's thread_local destructors run after
// the static destructors (the tool ends with _Exit, which runs neither). Nothing calls this;
// base/os/CMakeLists.txt names it to the linker, so every program that links this file keeps it.
#pragma GCC diagnostic ignored "-Wprio-ctor-dtor"
extern "C" [[gnu::constructor(100)]] void halvane_order_thread_exit_destructors() {
  __cxa_thread_atexit(&DestroyNothing, nullptr, nullptr);
}
