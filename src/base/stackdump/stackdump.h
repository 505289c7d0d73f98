// stackdump: the calling thread's call stack, as program counters and as text.
//
// The logger appends a stack to FATAL entries and to entries at backtrace locations; sinks
// that want a stack get the program-counter form. Frames are named from the executable's
// debug information (function, file and line, inlined calls expanded) and, without it, from
// its symbol table. Every function here is safe to call from any thread.
//
// The text of one thread is a header line, then exactly two lines per frame, innermost first:
//   thread 4711 [running]:
//   ns::Function(int)
//   \tsrc/dir/file.cc:12 +0x1f
// The capture's own frames are never part of a stack, so a text starts at the frame it was asked
// for; the C run-time's start frames are left out of every rendering.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base::stackdump {

// One frame of a stack as the executable names it.
struct Frame {
  std::string function;  // "" when the executable does not name it
  std::string file;      // "" without debug information
  int line = 0;
};

// A captured stack: return addresses, innermost frame first.
struct Stack {
  std::vector<std::uintptr_t> pc;

  // The frames, innermost first, inlined calls expanded (the C run-time's start frames left out).
  std::vector<Frame> Frames() const;
  // Two lines per frame (see the file comment); "" for an empty stack.
  std::string String() const;
};

// A stack in both forms, describing the same frames.
struct ArgStack {
  std::string text;  // as CallerText writes it, header included
  std::vector<std::uintptr_t> pc;

  std::string String() const { return text; }
};

// The return addresses of the calling thread, starting `skip` frames above the function that
// called CallerPC (0: that function itself). Deep stacks are returned whole.
std::vector<std::uintptr_t> CallerPC(int skip);

// The program-counter form only; same `skip` as CallerPC.
Stack Caller(int skip);

// The header line of the calling thread's text ("thread 4711 [running]:\n"). With Caller,
// it lets a caller keep a stack cheaply and name its frames only when the text is wanted.
std::string HeaderLine();

// The calling thread's stack text, header kept, starting `skip` frames above the function that
// called CallerText.
std::string CallerText(int skip);

// Both forms at once, for the same frames.
ArgStack CallerWithArgs(int skip);
// Both forms, starting at the frame that `return_address` returns into: for a function that
// captures on behalf of its caller, with its own __builtin_return_address(0), however many
// frames of its own lie between. The whole stack (from the function that called this) when no
// frame matches.
ArgStack CallerWithArgsFrom(const void* return_address);

// Removes `n` frames (two lines each) after the header line of one thread's text; stops early
// at the end of the text or at an empty line. A text without a line break is returned as is.
std::string PruneFrames(int n, std::string_view text);

}  // namespace base::stackdump
