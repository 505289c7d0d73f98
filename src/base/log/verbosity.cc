/*
 * Decides which call sites may log verbosely and which carry a backtrace. Setters parse their
 * whole text first and swap the result in under a mutex, so a malformed part leaves the old
 * settings in force. A change of level or patterns also empties the per-file cache and republishes
 * verbosity_word, which the inline check in the header reads first. VerboseAt then refills the
 * cache file by file. Backtrace locations are separate state with their own mutex.
 */
#include "base/log/verbosity.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/strings.h"

namespace base::log {

namespace internal {
// Constant-initialised, so a check made during static initialisation sees level 0 and no patterns.
std::atomic<std::uint64_t> verbosity_word{0};
}  // namespace internal

namespace {

// One parsed "pattern=N"; literal and full are worked out at parse time so that Matches need not
// scan the pattern again.
struct ModulePattern {
  std::string pattern;
  bool literal = false;  // holds none of \ * ? [ ]
  bool full = false;     // holds "/": matched against the whole module path
  Level level = 0;
};

// Level per source file (keyed by the address of its name), replaced whole on every change.
using LevelCache = std::unordered_map<const char*, Level>;

struct VerbosityState {
  std::mutex mu;  // guards patterns, v's writers and every cache fill or replacement
  std::vector<ModulePattern> patterns;
  std::atomic<std::shared_ptr<const LevelCache>> cache{std::make_shared<const LevelCache>()};
};

// Never deleted, so code that logs while static objects are destroyed at exit still finds it.
VerbosityState& State() {
  static auto* state = new VerbosityState();
  return *state;
}

struct TraceLocation {
  std::string file;
  std::int64_t line = 0;
};

// count mirrors locs.size(), so that AtBacktraceLocation can skip the mutex when no location is
// set.
struct TraceLocations {
  std::mutex mu;  // guards locs
  std::atomic<std::int32_t> count{0};
  std::vector<TraceLocation> locs;
};

TraceLocations& Traces() {
  static auto* traces = new TraceLocations();
  return *traces;
}

// REQUIRES: State().mu held.
void PublishLocked(Level v, bool has_patterns) {
  // The caller has already stored the new patterns. Holding the mutex keeps VerboseAt from
  // refilling the emptied cache with an answer based on the old level.
  VerbosityState& s = State();
  s.cache.store(std::make_shared<const LevelCache>());
  // Going through uint32_t stops a negative level from sign-extending into the pattern flag: -1
  // fills the low 32 bits and leaves bit 32 clear.
  internal::verbosity_word.store(static_cast<std::uint32_t>(v) | (has_patterns ? internal::kHasPatterns : 0));
}

// "halvane3/" + the file relative to src/, without its extension.
std::string ModulePath(std::string_view file) {
  if (file.starts_with("src/")) file.remove_prefix(4);
  std::size_t slash = file.rfind('/');
  std::size_t dot = file.rfind('.');
  // Only a dot after the last slash starts an extension: "src/rpc/client.cc" becomes
  // "halvane3/rpc/client", while "src/a.b/c" keeps its directory's dot.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    file = file.substr(0, dot);
  }
  return "halvane3/" + std::string(file);
}

bool Matches(const ModulePattern& p, std::string_view path, std::string_view base) {
  std::string_view subject = p.full ? path : base;
  return p.literal ? p.pattern == subject : WildcardMatch(p.pattern, subject);
}

}  // namespace

bool internal::VerboseAt(const char* file, Level level) {
  if (file == nullptr || file[0] == '\0') return false;
  VerbosityState& s = State();
  {
    // The snapshot stays valid while it is read, even if a writer replaces the cache meanwhile.
    std::shared_ptr<const LevelCache> cache = s.cache.load();
    auto it = cache->find(file);
    if (it != cache->end()) return it->second >= level;
  }
  std::lock_guard<std::mutex> l(s.mu);
  // Files that match no pattern keep the global level.
  Level found = static_cast<Level>(static_cast<std::uint32_t>(verbosity_word.load()));
  const std::string path = ModulePath(file);
  const std::string_view base = std::string_view(path).substr(path.rfind('/') + 1);
  for (const ModulePattern& p : s.patterns) {
    if (Matches(p, path, base)) {
      found = p.level;
      // The first match decides, so the order of the patterns matters.
      break;
    }
  }
  // Published maps are never modified: the new entry goes into a copy, made under the mutex so
  // that two fills cannot lose each other's entry.
  auto next = std::make_shared<LevelCache>(*s.cache.load());
  (*next)[file] = found;
  s.cache.store(std::move(next));
  return found >= level;
}

Level GlobalVerbosity() { return static_cast<Level>(static_cast<std::uint32_t>(internal::verbosity_word.load())); }

void SetGlobalVerbosity(Level v) {
  std::lock_guard<std::mutex> l(State().mu);
  PublishLocked(v, !State().patterns.empty());
}

Result<Level> ParseLevel(std::string_view text) {
  auto v = flag::ParseDecimal(text, 32);
  if (!v) return Fail(v.error());
  return static_cast<Level>(*v);
}

base::Error SetVModule(std::string_view text) {
  const base::Error syntax("syntax error: expect comma-separated list of filename=N");
  std::vector<ModulePattern> patterns;
  for (std::string_view part : Split(text, ',')) {
    if (part.empty()) continue;
    std::vector<std::string_view> kv = Split(part, '=');
    // "a=1=2" splits into three pieces and is refused here.
    if (kv.size() != 2 || kv[0].empty() || kv[1].empty()) return syntax;
    auto level = ParseLevel(kv[1]);
    if (!level) return syntax;
    ModulePattern p;
    p.pattern = std::string(kv[0]);
    // Brackets and backslash rule out the equality test, yet WildcardMatch still takes them as
    // themselves.
    p.literal = p.pattern.find_first_of("\\*?[]") == std::string::npos;
    p.full = p.pattern.find('/') != std::string::npos;
    p.level = *level;
    patterns.push_back(std::move(p));
  }
  VerbosityState& s = State();
  std::lock_guard<std::mutex> l(s.mu);
  s.patterns = std::move(patterns);
  // GlobalVerbosity reads only the atomic word, so calling it with the mutex held cannot deadlock.
  PublishLocked(GlobalVerbosity(), !s.patterns.empty());
  return base::Error();
}

std::string VModuleString() {
  VerbosityState& s = State();
  std::lock_guard<std::mutex> l(s.mu);
  std::string out;
  for (const ModulePattern& p : s.patterns) {
    if (!out.empty()) out += ",";
    out += Sprintf("%s=%d", p.pattern, p.level);
  }
  return out;
}

// Remembers only the latest "*": on a mismatch that star takes one more byte and matching resumes
// after it. For "*x*y" on "zxzzy", the second star first matches nothing, then grows over both "z"
// before "y" fits.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

base::Error SetBacktraceAt(std::string_view text) {
  std::vector<TraceLocation> locs;
  for (std::string_view part : Split(text, ',')) {
    if (part.empty()) continue;
    const base::Error syntax("syntax error: expect file.cc:234");
    std::vector<std::string_view> fl = Split(part, ':');
    // A dot is required in the file name, so "server:12" is a syntax error.
    if (fl.size() != 2 || fl[0].find('.') == std::string_view::npos) return syntax;
    auto line = flag::ParseDecimal(fl[1]);
    if (!line) return syntax;
    if (*line < 0) return base::Error("negative value for line");
    locs.push_back({std::string(fl[0]), *line});
  }
  TraceLocations& t = Traces();
  std::lock_guard<std::mutex> l(t.mu);
  t.locs = std::move(locs);
  t.count.store(static_cast<std::int32_t>(t.locs.size()));
  return base::Error();
}

std::string BacktraceAtString() {
  TraceLocations& t = Traces();
  std::lock_guard<std::mutex> l(t.mu);
  std::string out;
  for (const TraceLocation& loc : t.locs) {
    if (!out.empty()) out += ",";
    out += Sprintf("%s:%d", loc.file, loc.line);
  }
  return out;
}

bool AtBacktraceLocation(std::string_view file, std::int64_t line) {
  TraceLocations& t = Traces();
  if (t.count.load(std::memory_order_relaxed) == 0) return false;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, keeping the whole name.
  std::string_view base = file.substr(file.rfind('/') + 1);
  std::lock_guard<std::mutex> l(t.mu);
  for (const TraceLocation& loc : t.locs) {
    if (loc.line == line && loc.file == base) return true;
  }
  return false;
}

}  // namespace base::log
