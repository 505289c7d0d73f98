// Exported variables: the values a server shows on "/varz" (counters, gauges, texts).
//
// A Var gives its value as text; one that also implements Docer carries a one-line
// description for the "htmldoc" output. Int is the ready-made counter: atomic, so any thread may
// change it while a page reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace debug::varz {

class Var {
 public:
  virtual ~Var() = default;
  // The value as text.
  virtual std::string String() const = 0;
  // A copy of the variable with its current value.
  virtual std::unique_ptr<Var> clone() const = 0;
};

// A variable that describes itself; "" means no description.
class Docer {
 public:
  virtual ~Docer() = default;
  virtual std::string Doc() const = 0;
};

// A signed 64-bit counter or gauge, read and changed atomically from any thread.
class Int : public Var {
 public:
  Int() = default;
  explicit Int(std::int64_t v) : i_(v) {}

  std::int64_t Get() const { return i_.load(std::memory_order_relaxed); }
  void Add(std::int64_t n) { i_.fetch_add(n, std::memory_order_relaxed); }
  void Set(std::int64_t v) { i_.store(v, std::memory_order_relaxed); }

  // The value in decimal.
  std::string String() const override;
  std::unique_ptr<Var> clone() const override;

 private:
  std::atomic<std::int64_t> i_{0};
};

// One registered variable: its name and the variable. The variable is not owned.
struct KeyValue {
  std::string Key;
  const Var* Value = nullptr;
};

}  // namespace debug::varz
