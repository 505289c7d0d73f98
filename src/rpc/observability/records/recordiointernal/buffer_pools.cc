/*
 * Recycles byte lists by capacity and builds on them a buffer that borrows one list at a time.
 * Requests round up to a class and returned lists round down, so a list filed under a class has
 * room for what that class promises. The buffer changes lists as it grows and remembers its last
 * length to size the next one.
 */
#include "rpc/observability/records/recordiointernal/buffer_pools.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace rpc::observability::records::recordiointernal {

int BufferPools::GetClass(std::size_t n) {
  if (n <= kSmallestClass) return 0;
  if (n > kLargestClass) return -1;
  // Subtracting one keeps exact powers in their own class: 1025 gives bit_width(1024) = 11, so
  // class 1, while 1024 stays in class 0.
  return std::bit_width(n - 1) - 10;  // ceil(log2 n) - 10
}

int BufferPools::PutClass(std::size_t capacity) {
  if (capacity < kSmallestClass || capacity >= 2 * kLargestClass) return -1;
  return std::bit_width(capacity) - 1 - 10;  // floor(log2 capacity) - 10
}

base::Bytes BufferPools::Get(std::size_t n) {
  const int cls = GetClass(n);
  base::Bytes list;
  if (cls < 0) {
    list.reserve(n);
    return list;
  }
  {
    std::lock_guard lock(mu_);
    auto& free = free_[cls];
    if (!free.empty()) {
      list = std::move(free.back());
      free.pop_back();
      retained_ -= list.capacity();
      return list;
    }
  }
  // Allocates after the lock is released, so other threads need not wait for it.
  list.reserve(kSmallestClass << cls);
  return list;
}

void BufferPools::Put(base::Bytes list) {
  const int cls = PutClass(list.capacity());
  if (cls < 0) return;
  list.clear();
  std::lock_guard lock(mu_);
  if (retained_ + list.capacity() > kRetainedBytesLimit) return;
  retained_ += list.capacity();
  free_[cls].push_back(std::move(list));
}

BufferPools& DefaultBufferPools() {
  // Never destroyed, so a buffer released during static destruction still finds its pools.
  static auto* pools = new BufferPools();
  return *pools;
}

std::size_t buffer::Write(base::ByteView p) {
  Grow(p.size());
  list_.insert(list_.end(), p.begin(), p.end());
  return p.size();
}

void buffer::Grow(std::size_t n) {
  if (!held_) {
    list_ = pools_->Get(std::max(n, lastSize_));
    held_ = true;
    return;
  }
  if (list_.capacity() - list_.size() >= n) return;
  base::Bytes bigger = pools_->Get(n + list_.size());
  bigger.assign(list_.begin(), list_.end());
  pools_->Put(std::exchange(list_, std::move(bigger)));
}

void buffer::Reset() {
  if (!held_) return;
  lastSize_ = list_.size();
  if (list_.capacity() > kKeepOnResetLimit) {
    Release();
    return;
  }
  list_.clear();
}

void buffer::Release() {
  if (!held_) return;
  lastSize_ = list_.size();
  pools_->Put(std::exchange(list_, {}));
  // Makes a repeated Release, such as the destructor's, do nothing.
  held_ = false;
}

}  // namespace rpc::observability::records::recordiointernal
