// atomicflag: option values that the option parser (or a debug page) may replace while other
// threads read them, each read and each replacement one atomic operation.
//
// Unlike the registry's own kinds (base/flag/kinds.h), Int64Value and BoolValue store what
// reading the text produced even when reading fails (0 or the nearest 64-bit limit, false), and
// then give back the reading error, which the registry reports. Set, Get, String and Load may
// be called from any thread.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/flag/cell.h"
#include "base/flag/value.h"

namespace rpc::observability::policy::atomicflag {

// A signed 64-bit integer, read as base::flag::ParseInt reads it (sign, 0x/0o/0b or leading-0
// prefixes, "_" between digits).
class Int64Value final : public base::flag::Value {
 public:
  explicit Int64Value(std::int64_t initial = 0) : v_(initial) {}
  std::int64_t Load() const { return v_.Load(); }
  std::any Get() const override { return Load(); }
  // Malformed text stores 0, a number beyond the 64-bit range the limit on its side.
  base::Error Set(std::string_view text) override;
  std::string String() const override { return std::to_string(Load()); }
  std::optional<std::string> TypeDescription() const override { return "int"; }

 private:
  base::flag::Cell<std::int64_t> v_;
};

// A truth value, stored as 0 or 1: "1", "t", "T", "TRUE", "true", "True" and their "0", "f",
// ... counterparts; any other text stores false. On the command line it may stand alone.
class BoolValue final : public base::flag::Value {
 public:
  explicit BoolValue(bool initial = false) : v_(initial ? 1 : 0) {}
  bool Load() const { return v_.Load() != 0; }
  std::any Get() const override { return Load(); }
  base::Error Set(std::string_view text) override;
  std::string String() const override { return Load() ? "true" : "false"; }
  bool IsBoolFlag() const override { return true; }
  std::optional<std::string> TypeDescription() const override { return "bool"; }

 private:
  base::flag::Cell<std::uint32_t> v_;
};

// A text, held in a slot replaced whole; empty (no text at all) until the first Set.
class StringValue final : public base::flag::Value {
 public:
  // The stored text; nothing before the first Set.
  std::optional<std::string> Load() const;
  // The stored text as a std::string, or an empty std::any before the first Set.
  std::any Get() const override;
  // Stores `text`; never fails.
  base::Error Set(std::string_view text) override;
  // The stored text; "" before the first Set.
  std::string String() const override { return Load().value_or(""); }
  std::optional<std::string> TypeDescription() const override { return "string"; }

 private:
  std::atomic<std::shared_ptr<const std::string>> v_;
};

}  // namespace rpc::observability::policy::atomicflag
