// Named profiles of live objects: a type whose live instances are worth watching adds each one
// to its profile when it is made and removes it when it ends; tests (and a debug page) read how
// many live. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace base::liveobjects {

class Profile {
 public:
  explicit Profile(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // Counts `object` as live; false, and no change, when it already is.
  bool Add(const void* object);
  // Ends counting `object`; false, and no change, when it was not counted.
  bool Remove(const void* object);
  std::size_t Count() const;

 private:
  const std::string name_;
  mutable std::mutex mu_;
  std::unordered_set<const void*> live_;  // guarded by mu_
};

// The process-wide profile of that name, made on first use and never destroyed.
Profile& Named(std::string_view name);

}  // namespace base::liveobjects
