// internallog: the diagnostic logger of the cloud libraries.
//
// A Logger hands records (time, level, message, attributes in order) to a Handler. Logging is
// off unless the environment variable HALVANE_SDK_GO_LOGGING_LEVEL names a level ("debug",
// "info", "warn" or "error", any letter case); then NewLoggerWithWriter writes one JSON object
// per record, holding "timestamp", "severity" and "message" and then the attributes. A caller
// may hand in a logger of its own instead.
//
// HTTPRequest and HTTPResponse (http_values.h) describe an exchange for a record; they and the
// handler keep credentials out of the log: the marker kRedacted stands in for them.
//
// Loggers and handlers may be used from any thread; the JSON handler writes one line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::transport::hurm::internallog {

// The levels, by the platform logger's numbers.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };
// "DEBUG", "INFO", "WARN" or "ERROR"; another number as the nearest lower name plus the offset
// ("INFO+2").
std::string LevelName(Level level);

// The marker written in place of a credential.
inline constexpr std::string_view kRedacted = "[redacted]";

struct Attr;

// One attribute value. A lazy value is computed only when a record that holds it is written.
class Value {
 public:
  enum class Kind { kEmpty, kString, kInt, kFloat, kBool, kTime, kGroup, kJSON, kLazy };

  Value() = default;  // empty: left out of the output
  static Value String(std::string v);
  static Value Int(std::int64_t v);
  static Value Float(double v);
  static Value Bool(bool v);
  static Value Time(platform::walltime::Time v);
  // A group of attributes, written as a nested object (left out when it has none).
  static Value Group(std::vector<Attr> attrs);
  // A JSON value written as it is (a parsed payload).
  static Value JSON(std::shared_ptr<const nlohmann::ordered_json> v);
  static Value Lazy(std::function<Value()> compute);

  Kind kind() const { return kind_; }
  const std::string& string() const { return s_; }
  std::int64_t int_value() const { return i_; }
  double float_value() const { return f_; }
  bool bool_value() const { return b_; }
  const platform::walltime::Time& time() const { return t_; }
  const std::vector<Attr>& group() const;
  const nlohmann::ordered_json* json() const { return json_.get(); }
  // The value itself, or what a lazy value computes (repeatedly, until not lazy).
  Value Resolve() const;

 private:
  Kind kind_ = Kind::kEmpty;
  std::string s_;
  std::int64_t i_ = 0;
  double f_ = 0;
  bool b_ = false;
  platform::walltime::Time t_;
  std::shared_ptr<const std::vector<Attr>> group_;
  std::shared_ptr<const nlohmann::ordered_json> json_;
  std::shared_ptr<const std::function<Value()>> lazy_;
};

struct Attr {
  std::string key;
  Value value;
};

inline Attr StringAttr(std::string key, std::string v) { return {std::move(key), Value::String(std::move(v))}; }
inline Attr IntAttr(std::string key, std::int64_t v) { return {std::move(key), Value::Int(v)}; }
inline Attr BoolAttr(std::string key, bool v) { return {std::move(key), Value::Bool(v)}; }
inline Attr ErrorAttr(const base::Error& err) { return {"error", Value::String(err.message())}; }

struct Record {
  platform::walltime::Time time;
  Level level = Level::kInfo;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const base::ContextPtr& ctx, Level level) const = 0;
  virtual void Handle(const base::ContextPtr& ctx, const Record& record) = 0;
  // A handler that adds `attrs` to every record, before the record's own.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) = 0;
  // A handler that puts the attributes added later under the group `name`.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) = 0;
};

// Never enabled; drops every record; WithAttrs and WithGroup give the same handler back.
std::shared_ptr<Handler> NoOpHandler();

using Writer = std::function<void(std::string_view line)>;

// The JSON handler: records at `min_level` or above become one line each on `writer`, a JSON
// object holding "timestamp" (RFC 3339 in whole seconds), "severity" (the level name),
// "message", then the handler's and the record's attributes in order; groups nest.
std::shared_ptr<Handler> NewJSONHandler(Writer writer, Level min_level);

class Logger {
 public:
  // Times come from `clock`, in UTC.
  explicit Logger(std::shared_ptr<Handler> handler, std::shared_ptr<const base::Clock> clock = base::RealClock());

  bool Enabled(const base::ContextPtr& ctx, Level level) const { return handler_->Enabled(ctx, level); }
  // Writes a record when the level is enabled; lazy attribute values are computed only then.
  void Log(const base::ContextPtr& ctx, Level level, std::string_view message, std::vector<Attr> attrs = {}) const;
  void Debug(const base::ContextPtr& ctx, std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(ctx, Level::kDebug, message, std::move(attrs));
  }
  void Warn(const base::ContextPtr& ctx, std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(ctx, Level::kWarn, message, std::move(attrs));
  }
  // A logger that adds `attrs` to every record.
  std::shared_ptr<const Logger> With(std::vector<Attr> attrs) const;
  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<const base::Clock> clock_;
};
using LoggerPtr = std::shared_ptr<const Logger>;

// The level HALVANE_SDK_GO_LOGGING_LEVEL names, read at each call; nothing for any other value.
std::optional<Level> CheckLoggingLevel();
// A JSON-handler logger on `writer` when the environment names a level, else one with
// NoOpHandler.
LoggerPtr NewLoggerWithWriter(Writer writer, std::shared_ptr<const base::Clock> clock = base::RealClock());
// `logger`, or NewLoggerWithWriter on standard error when it is null.
LoggerPtr New(LoggerPtr logger);

}  // namespace cloud::transport::hurm::internallog
