// base::FreeList<P>: objects kept for reuse, held through P (a raw or a smart pointer), the one
// kept last handed out first. The list keeps what it is given up to the limit its giver names;
// what it cannot keep stays with the giver, who frees it. Take and Keep may be called from any
// thread. (For objects that must never be freed, because stale pointers may still reach them,
// see base::KeptPool.)
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace base {

template <class P>
class FreeList {
 public:
  // A kept object, or a null P when none is kept.
  P Take() {
    std::lock_guard lock(mu_);
    if (kept_.empty()) return P();
    P p = std::move(kept_.back());
    kept_.pop_back();
    return p;
  }

  // Keeps `p` when fewer than `limit` objects are kept, and then true; otherwise `p` is left as
  // it was.
  bool Keep(P& p, std::size_t limit) {
    std::lock_guard lock(mu_);
    if (kept_.size() >= limit) return false;
    kept_.push_back(std::move(p));
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<P> kept_;  // guarded by mu_
};

}  // namespace base
