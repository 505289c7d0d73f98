#include "base/stackdump/stackdump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/os/thread.h"
#include "base/stackdump/platform.h"

namespace base::stackdump {
namespace {

using internal::Level;
using internal::Resolve;
using internal::Resolved;
using internal::Sym;

// Return addresses of the calling thread, dropping `drop` innermost frames (Capture's own frame
// counts as the first). The buffer starts at 256 entries and doubles while it fills.
[[gnu::noinline]] std::vector<std::uintptr_t> Capture(int drop) {
  std::vector<void*> buf(256);
  int n = 0;
  for (;;) {
    n = internal::RawBacktrace(buf.data(), static_cast<int>(buf.size()));
    if (n < static_cast<int>(buf.size())) break;
    buf.resize(buf.size() * 2);
  }
  // Frames of the platform's capture and of the unwinder (a sanitizer's interceptor of
  // backtrace, say) may come first: Capture's caller is found by the address that Capture
  // returns to.
  int caller = 1;
  const void* back = __builtin_return_address(0);
  for (int i = 0; i < n; ++i) {
    if (buf[i] == back) {
      caller = i;
      break;
    }
  }
  std::vector<std::uintptr_t> out;
  for (int i = std::max(0, caller + drop - 1); i < n; ++i) {
    out.push_back(reinterpret_cast<std::uintptr_t>(buf[i]));
  }
  asm volatile("");  // keeps the callers' calls out of tail position, so frame counts hold
  return out;
}

// True for the C run-time's start frames, which no caller wrote. (The capture's own frames are
// dropped by count when the program counters are taken.)
bool Hidden(std::string_view name) { return name.starts_with("__libc_start") || name == "_start"; }

std::string Hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, v);
  return buf;
}

// Appends the frames of one return address: inlined calls first, then the function itself.
void AppendFrames(std::string& out, std::uintptr_t pc) {
  const Resolved r = Resolve(pc);
  const std::vector<Level>& levels = r.levels;
  const Sym& sym = r.sym;
  if (levels.empty()) {
    std::string name = sym.name.empty() ? "?" : sym.name;
    if (Hidden(name)) return;
    out += name + "\n\tpc=" + Hex(pc) + "\n";
    return;
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const Level& l = levels[i];
    const bool inlined = i + 1 < levels.size();
    // The symbol table names the function in full; debug information may give a short name.
    const std::string& name = !inlined && !sym.name.empty() ? sym.name : l.function;
    if (Hidden(name)) continue;
    const bool has_params = name.find('(') != std::string::npos;
    out += name;
    if (inlined) {
      out += has_params ? " (inlined)" : "(...)";
      out += "\n\t" + l.file + ":" + std::to_string(l.line) + "\n";
    } else {
      if (!has_params) out += "()";
      out += "\n\t" + l.file + ":" + std::to_string(l.line);
      if (sym.value != 0) out += " +" + Hex(pc - sym.value);
      out += "\n";
    }
  }
}

}  // namespace

std::string HeaderLine() { return "thread " + std::to_string(os::CurrentThreadId()) + " [running]:\n"; }

std::vector<Frame> Stack::Frames() const {
  std::vector<Frame> frames;
  for (std::uintptr_t p : pc) {
    const Resolved r = Resolve(p);
    if (r.levels.empty()) {
      if (!Hidden(r.sym.name)) frames.push_back({r.sym.name, "", 0});
      continue;
    }
    for (std::size_t i = 0; i < r.levels.size(); ++i) {
      const Level& l = r.levels[i];
      const bool inlined = i + 1 < r.levels.size();
      const std::string& name = !inlined && !r.sym.name.empty() ? r.sym.name : l.function;
      if (!Hidden(name)) frames.push_back({name, l.file, l.line});
    }
  }
  return frames;
}

std::string Stack::String() const {
  std::string out;
  out.reserve(4096);
  for (std::uintptr_t p : pc) AppendFrames(out, p);
  return out;
}

[[gnu::noinline]] std::vector<std::uintptr_t> CallerPC(int skip) {
  std::vector<std::uintptr_t> pcs = Capture(skip + 2);
  asm volatile("");
  return pcs;
}

[[gnu::noinline]] Stack Caller(int skip) {
  Stack s{Capture(skip + 2)};
  asm volatile("");
  return s;
}

[[gnu::noinline]] std::string CallerText(int skip) {
  std::string text = HeaderLine() + Stack{Capture(skip + 2)}.String();
  asm volatile("");
  return text;
}

[[gnu::noinline]] ArgStack CallerWithArgs(int skip) {
  ArgStack s;
  s.pc = Capture(skip + 2);
  s.text = HeaderLine() + Stack{s.pc}.String();
  asm volatile("");
  return s;
}

[[gnu::noinline]] ArgStack CallerWithArgsFrom(const void* return_address) {
  ArgStack s;
  s.pc = Capture(2);
  const auto site = reinterpret_cast<std::uintptr_t>(return_address);
  for (std::size_t i = 0; i < s.pc.size(); ++i) {
    if (s.pc[i] == site) {
      s.pc.erase(s.pc.begin(), s.pc.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  s.text = HeaderLine() + Stack{s.pc}.String();
  asm volatile("");
  return s;
}

std::string PruneFrames(int n, std::string_view text) {
  std::size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return std::string(text);
  std::string_view header = text.substr(0, eol + 1);
  std::string_view rest = text.substr(eol + 1);
  for (int removed = 0; removed < n && !rest.empty() && rest.front() != '\n'; ++removed) {
    for (int line = 0; line < 2 && !rest.empty(); ++line) {
      std::size_t e = rest.find('\n');
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 1);
    }
  }
  return std::string(header) + std::string(rest);
}

}  // namespace base::stackdump
