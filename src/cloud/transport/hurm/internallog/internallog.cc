#include "cloud/transport/hurm/internallog/internallog.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/format.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::transport::hurm::internallog {
namespace walltime = platform::walltime;
using Json = nlohmann::ordered_json;

std::string LevelName(Level level) {
  const int n = static_cast<int>(level);
  auto named = [n](std::string_view name, int base) {
    return n == base ? std::string(name) : base::Sprintf("%s+%d", name, n - base);
  };
  if (n < static_cast<int>(Level::kInfo)) {
    return n < static_cast<int>(Level::kDebug) ? base::Sprintf("DEBUG%d", n + 4) : named("DEBUG", -4);
  }
  if (n < static_cast<int>(Level::kWarn)) return named("INFO", 0);
  if (n < static_cast<int>(Level::kError)) return named("WARN", 4);
  return named("ERROR", 8);
}

// ---- Value ----

Value Value::String(std::string v) {
  Value x;
  x.kind_ = Kind::kString;
  x.s_ = std::move(v);
  return x;
}
Value Value::Int(std::int64_t v) {
  Value x;
  x.kind_ = Kind::kInt;
  x.i_ = v;
  return x;
}
Value Value::Float(double v) {
  Value x;
  x.kind_ = Kind::kFloat;
  x.f_ = v;
  return x;
}
Value Value::Bool(bool v) {
  Value x;
  x.kind_ = Kind::kBool;
  x.b_ = v;
  return x;
}
Value Value::Time(walltime::Time v) {
  Value x;
  x.kind_ = Kind::kTime;
  x.t_ = v;
  return x;
}
Value Value::Group(std::vector<Attr> attrs) {
  Value x;
  x.kind_ = Kind::kGroup;
  x.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return x;
}
Value Value::JSON(std::shared_ptr<const Json> v) {
  Value x;
  x.kind_ = Kind::kJSON;
  x.json_ = std::move(v);
  return x;
}
Value Value::Lazy(std::function<Value()> compute) {
  Value x;
  x.kind_ = Kind::kLazy;
  x.lazy_ = std::make_shared<const std::function<Value()>>(std::move(compute));
  return x;
}

const std::vector<Attr>& Value::group() const {
  static const auto* const kNone = new std::vector<Attr>();
  return group_ ? *group_ : *kNone;
}

Value Value::Resolve() const {
  Value v = *this;
  // A lazy value that yields another lazy value is followed a bounded number of times.
  for (int i = 0; i < 100 && v.kind_ == Kind::kLazy; ++i) v = (*v.lazy_)();
  if (v.kind_ == Kind::kLazy) return String("LogValue called too many times");
  return v;
}

// ---- Handlers ----

namespace {

class NoOp final : public Handler, public std::enable_shared_from_this<NoOp> {
 public:
  bool Enabled(const base::ContextPtr&, Level) const override { return false; }
  void Handle(const base::ContextPtr&, const Record&) override {}
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) override { return shared_from_this(); }
  std::shared_ptr<Handler> WithGroup(std::string) override { return shared_from_this(); }
};

// Appends the attribute to `obj`; empty values and empty groups are left out, and a group with
// an empty key is written inline.
void AppendAttr(Json& obj, const Attr& attr) {
  const Value v = attr.value.Resolve();
  switch (v.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kLazy:
      return;
    case Value::Kind::kString: obj[attr.key] = v.string(); return;
    case Value::Kind::kInt: obj[attr.key] = v.int_value(); return;
    case Value::Kind::kFloat:
      if (std::isfinite(v.float_value())) {
        obj[attr.key] = v.float_value();
      } else {
        obj[attr.key] = std::isnan(v.float_value()) ? "NaN" : (v.float_value() > 0 ? "+Inf" : "-Inf");
      }
      return;
    case Value::Kind::kBool: obj[attr.key] = v.bool_value(); return;
    case Value::Kind::kTime: obj[attr.key] = walltime::FormatRFC3339Nano(v.time()); return;
    case Value::Kind::kJSON: obj[attr.key] = v.json() ? *v.json() : Json(); return;
    case Value::Kind::kGroup: {
      if (v.group().empty()) return;
      if (attr.key.empty()) {
        for (const Attr& a : v.group()) AppendAttr(obj, a);
        return;
      }
      Json sub = Json::object();
      for (const Attr& a : v.group()) AppendAttr(sub, a);
      if (!sub.empty()) obj[attr.key] = std::move(sub);
      return;
    }
  }
}

// State shared by a JSON handler and those derived from it: the writer and its lock.
struct Sink {
  Writer writer;
  std::mutex mu;
};

class JSONHandler final : public Handler {
 public:
  JSONHandler(std::shared_ptr<Sink> sink, Level min) : sink_(std::move(sink)), min_(min) {}

  bool Enabled(const base::ContextPtr&, Level level) const override {
    return static_cast<int>(level) >= static_cast<int>(min_);
  }

  void Handle(const base::ContextPtr&, const Record& record) override {
    // The record's time, level and message under the names the log reader expects, the time in
    // RFC 3339 to the second; then the attributes, those added after WithGroup under their
    // groups.
    Json line = Json::object();
    line["timestamp"] = walltime::FormatRFC3339(record.time);
    line["severity"] = LevelName(record.level);
    line["message"] = record.message;
    for (const Attr& a : top_) AppendAttr(line, a);
    Json* target = &line;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      (*target)[groups_[g]] = Json::object();
      target = &(*target)[groups_[g]];
      for (const Attr& a : group_attrs_[g]) AppendAttr(*target, a);
    }
    for (const Attr& a : record.attrs) AppendAttr(*target, a);
    PruneEmptyGroups(line, 0);
    std::string text = platform::strictjson::Write(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(sink_->mu);
    sink_->writer(text);
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override {
    auto h = std::make_shared<JSONHandler>(*this);
    auto& list = groups_.empty() ? h->top_ : h->group_attrs_.back();
    list.insert(list.end(), attrs.begin(), attrs.end());
    return h;
  }

  std::shared_ptr<Handler> WithGroup(std::string name) override {
    if (name.empty()) return std::make_shared<JSONHandler>(*this);
    auto h = std::make_shared<JSONHandler>(*this);
    h->groups_.push_back(std::move(name));
    h->group_attrs_.emplace_back();
    return h;
  }

 private:
  void PruneEmptyGroups(Json& obj, std::size_t depth) const {
    if (depth >= groups_.size()) return;
    auto it = obj.find(groups_[depth]);
    if (it == obj.end()) return;
    PruneEmptyGroups(*it, depth + 1);
    if (it->is_object() && it->empty()) obj.erase(groups_[depth]);
  }

  std::shared_ptr<Sink> sink_;
  Level min_;
  std::vector<Attr> top_;                       // attributes added before any group
  std::vector<std::string> groups_;             // open groups, outermost first
  std::vector<std::vector<Attr>> group_attrs_;  // attributes added inside each group
};

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<Handler> NoOpHandler() {
  static const auto* const h = new std::shared_ptr<Handler>(std::make_shared<NoOp>());
  return *h;
}

std::shared_ptr<Handler> NewJSONHandler(Writer writer, Level min_level) {
  auto sink = std::make_shared<Sink>();
  sink->writer = writer ? std::move(writer) : Writer(WriteStderr);
  return std::make_shared<JSONHandler>(std::move(sink), min_level);
}

// ---- Logger ----

Logger::Logger(std::shared_ptr<Handler> handler, std::shared_ptr<const base::Clock> clock)
    : handler_(handler ? std::move(handler) : NoOpHandler()), clock_(std::move(clock)) {}

void Logger::Log(const base::ContextPtr& ctx, Level level, std::string_view message, std::vector<Attr> attrs) const {
  if (!handler_->Enabled(ctx, level)) return;
  Record r;
  r.time = walltime::Now(*clock_);
  r.level = level;
  r.message = message;
  r.attrs = std::move(attrs);
  handler_->Handle(ctx, r);
}

LoggerPtr Logger::With(std::vector<Attr> attrs) const {
  return std::make_shared<const Logger>(handler_->WithAttrs(std::move(attrs)), clock_);
}

std::optional<Level> CheckLoggingLevel() {
  std::string v = base::Getenv("HALVANE_SDK_GO_LOGGING_LEVEL");
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "debug") return Level::kDebug;
  if (v == "info") return Level::kInfo;
  if (v == "warn") return Level::kWarn;
  if (v == "error") return Level::kError;
  return std::nullopt;
}

LoggerPtr NewLoggerWithWriter(Writer writer, std::shared_ptr<const base::Clock> clock) {
  const auto level = CheckLoggingLevel();
  if (!level) return std::make_shared<const Logger>(NoOpHandler(), std::move(clock));
  return std::make_shared<const Logger>(NewJSONHandler(std::move(writer), *level), std::move(clock));
}

LoggerPtr New(LoggerPtr logger) {
  if (logger) return logger;
  return NewLoggerWithWriter(WriteStderr);
}

}  // namespace cloud::transport::hurm::internallog
