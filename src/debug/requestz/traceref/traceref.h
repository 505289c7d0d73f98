// traceref: a reference count with a generation, for objects that are recycled through a pool
// and may still be reached by late readers.
//
// One 32-bit word, changed only atomically:
//   bit 0        dead mark: the last reference has gone
//   bits 1..15   number of references, in steps of 2
//   bits 16..31  generation, raised each time the object is recycled
// A reader that finds the object through an index calls Ref and uses it only when Ref succeeds;
// the caller whose Unref reports the last release alone may recycle the object, and then calls
// Cycle with the key it got, so that the object starts its next life unreferenced. Every
// operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace debug::requestz::traceref {

// The generation a released object had.
struct Key {
  std::uint32_t gen = 0;
  friend bool operator==(Key, Key) = default;
};

class Count {
 public:
  // Takes the first reference of an alive, unreferenced object. False when the object is
  // referenced or dead (the 2 added stays until the next Cycle).
  bool FirstRef();
  // Takes one more reference. False when the object is dead (the 2 added stays until the next
  // Cycle); the caller must not use the object then.
  bool Ref();
  // Drops one reference. When it was the last one and no Ref came in between, marks the object
  // dead and returns true with the key of its generation: the caller may recycle it.
  std::pair<bool, Key> Unref();
  // Starts the next life: alive, unreferenced, generation of `key` + 1.
  // REQUIRES: the caller got `key` from the Unref that released the object.
  void Cycle(Key key);

  // "traceref.Count(<raw word>)".
  std::string String() const;
  // The low 16 bits: twice the references plus the dead mark.
  std::uint32_t TestOnlyRefs() const;
  // The generation (the high 16 bits).
  std::uint32_t Generation() const;

 private:
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace debug::requestz::traceref
