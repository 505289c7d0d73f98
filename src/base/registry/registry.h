// The process-wide start-up and flush registries, and the start-up state.
//
// Libraries register start-up functions (RegisterInit) for the maker's full server start-up
// routine, which this program never runs, so they never run and Initialized stays false: the
// logger then writes every line to standard error behind its pre-start prefix. Flush handlers
// (OnFlush) do run: Flush and FlushWithTimeout call them newest first, and the logger's exit
// hook runs them at every exit.
//
// RegisterInit is for the start-up thread only; everything else is safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace halvane::registry {

// The package's start-up work: files the start-up flusher and the tool log's start-up step as
// start-up functions (so, in this program, neither runs).
void Init();

// Starts the start-up flusher: a task that waits 3 seconds on the monotonic face of `clock`, then
// runs Flush. Stopping the task first (request_stop, or destroying the returned thread) ends it
// without a flush.
std::jthread StartStartupFlusher(std::shared_ptr<const ::base::Clock> clock = ::base::RealClock());

// True once the start-up routine has run (the state word is 1).
bool Initialized();
// True once the start-up routine has begun: while its start-up functions run (the state word
// is 2) and after. Usage checks of code that a start-up function may call test this.
bool InitBegun();
// Sets the state word to 1 (true) or 0; for tests of the started mode only.
void SetInitializedForTest(bool started);

// For tests that need the started mode: marks the routine as begun, runs, in registration
// order, every start-up function that no earlier call ran, then sets the started mark, as the
// full server start-up routine does. Start-up thread only.
void RunInitsForTest();

// Appends a start-up function (with the name of the function that registered it).
void RegisterInit(std::function<void()> fn);
// How many start-up functions are registered.
std::size_t RegisteredInitCount();

// Adds a flush handler; the registering thread's stack text is kept as its source.
void OnFlush(std::function<void()> fn);
// Runs every flush handler, newest first.
void Flush();
// True while handlers run (on any thread).
bool IsFlushing();
// Forgets every flush handler; for tests that need a registry of their own.
void ClearFlushHandlersForTest();

// Runs the handlers newest first on a task of its own and waits at most `limit` (on the monotonic
// face of `clock`, so a wall-clock jump neither cuts nor stretches the wait).
// Returns the signal that the handlers have finished and, when the limit passed first, the
// error "halvane.FlushWithTimeout: timed out, executing flush handlers exceeded <limit>
// (<n> flushers remaining), profile:\n<report>". Handlers not yet started once the limit has
// passed are skipped.
std::pair<std::shared_future<void>, ::base::Error> FlushWithTimeout(
    std::chrono::nanoseconds limit, const std::shared_ptr<const ::base::Clock>& clock = ::base::RealClock());

}  // namespace halvane::registry
