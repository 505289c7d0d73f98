#include "rpc/call/header_pool.h"

#include <cstddef>

#include "base/free_list.h"

namespace rpc {
namespace {

// Headers kept per kind; beyond this many, returned headers are freed.
constexpr std::size_t kMaxKeptHeaders = 256;
// A header that comes back with more than this encoded is freed, so that the pool never pins
// the room of an unusually large header.
constexpr std::size_t kMaxKeptHeaderBytes = 1024;

// Never destroyed: headers come back from threads that may outlive static destruction.
template <class H>
base::FreeList<H*>& pool() {
  static auto* kept = new base::FreeList<H*>();
  return *kept;
}

template <class H>
H* take() {
  H* h = pool<H>().Take();
  return h != nullptr ? h : new H();
}

template <class H>
void give(H* h) {
  if (h == nullptr) return;
  if (h->ByteSizeLong() <= kMaxKeptHeaderBytes) {
    h->Clear();
    if (pool<H>().Keep(h, kMaxKeptHeaders)) return;
  }
  delete h;
}

}  // namespace

void HeaderRecycler::operator()(RPC_Request* header) const { give(header); }
void HeaderRecycler::operator()(RPC_Response* header) const { give(header); }

RequestHeaderPtr newRequestHeader() { return RequestHeaderPtr(take<RPC_Request>()); }
ResponseHeaderPtr newResponseHeader() { return ResponseHeaderPtr(take<RPC_Response>()); }

}  // namespace rpc
