// base::arena::Arena: a region of the protocol-buffer runtime's region allocator, in which
// many values are allocated together and freed at once. Not thread-safe: one owner.
#pragma once

#include <google/protobuf/arena.h>
#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace base::arena {

class Arena {
 public:
  Arena() : a_(std::make_unique<google::protobuf::Arena>()) {}

  // A new value-initialised T placed in the region (a message is arena-owned).
  // REQUIRES: the region has not been freed.
  template <class T>
  T* New() {
    if constexpr (std::is_base_of_v<google::protobuf::MessageLite, T>) {
      return google::protobuf::Arena::CreateMessage<T>(a_.get());
    } else {
      return google::protobuf::Arena::Create<T>(a_.get());
    }
  }
  // A new backing store of `capacity` value-initialised Ts in the region.
  // REQUIRES: T is trivially destructible; the region has not been freed.
  template <class T>
  std::span<T> Slice(std::size_t capacity) {
    T* data = google::protobuf::Arena::CreateArray<T>(a_.get(), capacity);
    for (std::size_t i = 0; i < capacity; ++i) data[i] = T();
    return {data, capacity};
  }
  // Releases the whole region at once; values placed in it are gone.
  void Free() { a_.reset(); }
  bool freed() const { return a_ == nullptr; }
  google::protobuf::Arena* get() { return a_.get(); }

 private:
  std::unique_ptr<google::protobuf::Arena> a_;
};

}  // namespace base::arena
