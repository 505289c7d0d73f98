// BufferPools: free lists of byte lists in 20 power-of-two capacity classes, 1 KiB to 512 MiB.
// buffer: a byte list taken from the pools and given back to them, for writers that gather
// chunks of any size without keeping large allocations.
//
// BufferPools is safe from any thread (one mutex). The pools may drop lists instead of keeping
// them: they hold at most kRetainedBytesLimit bytes of free lists in all. A buffer is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/bytes.h"

namespace rpc::observability::records::recordiointernal {

class BufferPools {
 public:
  static constexpr int kClasses = 20;
  static constexpr std::size_t kSmallestClass = std::size_t{1} << 10;
  static constexpr std::size_t kLargestClass = std::size_t{1} << 29;
  static constexpr std::size_t kRetainedBytesLimit = std::size_t{64} << 20;

  // An empty list of capacity at least n: the smallest class that holds n (reusing a free list
  // of that class when one is there), or, past the largest class, a new list of exactly n bytes
  // that no pool takes back by size class on Get.
  base::Bytes Get(std::size_t n);
  // Empties `list` and files it under the largest class its capacity covers; a list below the
  // smallest class or of 2^30 bytes or more is dropped, and so is one that the retained-bytes
  // limit leaves no room for.
  void Put(base::Bytes list);

  // The class Get(n) takes from, or -1 past the largest class.
  static int GetClass(std::size_t n);
  // The class Put files a list of this capacity under, or -1 when it drops it.
  static int PutClass(std::size_t capacity);

 private:
  std::mutex mu_;
  std::array<std::vector<base::Bytes>, kClasses> free_;  // guarded by mu_
  std::size_t retained_ = 0;                             // capacity held in free_, guarded by mu_
};

// The process-wide pools.
BufferPools& DefaultBufferPools();

// A pooled byte list (none held until first grown) and the length it had at the last reset.
class buffer {
 public:
  static constexpr std::size_t kKeepOnResetLimit = 65536;

  explicit buffer(BufferPools& pools = DefaultBufferPools()) : pools_(&pools) {}
  ~buffer() { Release(); }
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;

  std::size_t Len() const { return list_.size(); }
  base::ByteView Bytes() const { return list_; }
  // The held list itself, for code that writes into it directly (a compressor's output).
  base::Bytes& List() { return list_; }
  // Grows by p.size() and appends p; always takes all of it.
  std::size_t Write(base::ByteView p);
  // Makes room for n more bytes: with no list held, takes one for max(n, the last length);
  // with too little room, moves the contents to a list for n + Len() from the pools and gives
  // the old one back.
  void Grow(std::size_t n);
  // Remembers the length; a list above kKeepOnResetLimit goes back to the pools, a smaller one
  // is kept, emptied.
  void Reset();
  // Remembers the length and gives the list back to the pools.
  void Release();

 private:
  BufferPools* pools_;
  base::Bytes list_;
  bool held_ = false;
  std::size_t lastSize_ = 0;
};

}  // namespace rpc::observability::records::recordiointernal
