/*
 * Formats an entry once into a line that all enabled text sinks share, then gives each structured
 * sink the format and arguments. The arguments are converted on first need and reused for the rest
 * of the call. The text of the first FATAL entry is kept for SavedFatalMessage.
 */
#include "base/log/dispatch.h"

#include <atomic>

#include "base/log/line_format.h"

namespace base::log {
namespace {

struct SavedEntry {
  Meta meta;
  std::string file;  // meta.file points here
  std::string msg;
};

std::atomic<SavedEntry*> saved_fatal{nullptr};

void SaveFatal(const Meta& meta, std::string_view msg) {
  if (saved_fatal.load() != nullptr) return;
  auto* entry = new SavedEntry{meta, std::string(meta.file), std::string(msg)};
  // The copied meta still refers to the caller's file text, which may not outlive the call, so it
  // is pointed at the entry's own copy.
  entry->meta.file = entry->file;
  entry->meta.context = nullptr;
  SavedEntry* expected = nullptr;
  // Another thread may have stored its entry since the load above; that one stays and this copy
  // goes. A stored entry is never deleted, so SavedFatalMessage reads it without a lock.
  if (!saved_fatal.compare_exchange_strong(expected, entry)) delete entry;
}

// The calling thread's reusable line buffer; a nested dispatch (a sink that logs) gets its own.
class LineBuffer {
 public:
  LineBuffer() : line_(Take()) { line_->clear(); }
  ~LineBuffer() {
    if (line_ == &Pooled()) in_use_ = false;
    else delete line_;
  }
  std::string& operator*() { return *line_; }

 private:
  static std::string& Pooled() {
    thread_local std::string buffer;
    return buffer;
  }
  static std::string* Take() {
    if (in_use_) return new std::string();
    in_use_ = true;
    return &Pooled();
  }
  static thread_local bool in_use_;
  std::string* line_;
};
thread_local bool LineBuffer::in_use_ = false;

}  // namespace

std::string Message::FormatText() const { return print_form ? DefaultFormat(args) : std::string(format); }

Written Printf(Meta& meta, const Message& message) {
  ++meta.depth;
  Written out;
  std::optional<std::vector<FormatArg>> made;
  auto made_args = [&]() -> const std::vector<FormatArg>& {
    if (!made) made = MakeArgs(message.args);
    return *made;
  };

  // Holding the list keeps its sinks alive for the raw pointers collected below.
  const std::shared_ptr<const TextSinks> text_sinks = RegisteredTextSinks();
  TextSink* enabled[8];
  // Used only once enabled is full, so n > 0 is also true whenever this holds a sink.
  std::vector<TextSink*> more;
  std::size_t n = 0;
  for (const auto& sink : *text_sinks) {
    if (!sink->Enabled(meta)) continue;
    if (n < std::size(enabled)) enabled[n++] = sink.get();
    else more.push_back(sink.get());
  }
  // A FATAL entry is formatted even when no text sink wants it, because SaveFatal needs the text.
  if (n > 0 || meta.severity == Severity::kFatal) {
    LineBuffer buffer;
    std::string& line = *buffer;
    AppendHeader(meta, line);
    const std::size_t header = line.size();
    line += FormatArgs(message.FormatText(), made_args());
    const bool added = FinishLine(line);
    auto emit = [&](TextSink* sink) {
      Written w = sink->Emit(meta, line);
      if (w.bytes > out.bytes) out.bytes = w.bytes;
      if (!out.err) out.err = w.err;
    };
    for (std::size_t i = 0; i < n; ++i) emit(enabled[i]);
    for (TextSink* sink : more) emit(sink);
    if (meta.severity == Severity::kFatal) {
      std::string_view msg = std::string_view(line).substr(header);
      if (added) msg.remove_suffix(1);
      SaveFatal(meta, msg);
    }
  }

  const std::shared_ptr<const StructuredSinks> structured = RegisteredStructuredSinks();
  for (const auto& sink : *structured) {
    auto* wanter = dynamic_cast<StackWanter*>(sink.get());
    // The first sink that wants a stack sets meta.stack and later sinks see the same one. A stack
    // among the arguments is preferred to capturing the caller's.
    if (wanter != nullptr && !meta.stack && wanter->WantStack(meta)) {
      const std::vector<std::uintptr_t>* pcs = nullptr;
      for (const LazyArg& a : message.args) {
        if ((pcs = a.stack_pcs()) != nullptr) break;
      }
      meta.stack = std::make_shared<const stackdump::Stack>(
          pcs != nullptr ? stackdump::Stack{*pcs} : stackdump::Caller(static_cast<int>(meta.depth) + 1));
    }
    Written w = sink->Log(meta, message.FormatText(), made_args());
    if (w.bytes > out.bytes) out.bytes = w.bytes;
    if (!out.err) out.err = w.err;
  }
  return out;
}

std::optional<std::string> SavedFatalMessage() {
  SavedEntry* entry = saved_fatal.load();
  if (entry == nullptr) return std::nullopt;
  return entry->msg;
}

}  // namespace base::log
