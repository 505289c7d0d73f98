// Request and response headers kept for reuse. A header handed back is cleared and kept with the
// room its strings and sub-messages had, so that calls in a steady state build and parse their
// headers without allocating. A header whose content was large when it came back is freed
// instead, and so is every header beyond what the pool keeps. Safe to use from any thread.
#pragma once

#include <memory>

#include "rpc/proto/rpc.pb.h"

namespace rpc {

// The deleter of a pooled header: gives the header back to its pool.
struct HeaderRecycler {
  HeaderRecycler() = default;
  // A header owned through a plain pointer may move into a pooled one.
  template <class T>
  HeaderRecycler(std::default_delete<T>) {}  // NOLINT(google-explicit-constructor)
  void operator()(RPC_Request* header) const;
  void operator()(RPC_Response* header) const;
};

using RequestHeaderPtr = std::unique_ptr<RPC_Request, HeaderRecycler>;
using ResponseHeaderPtr = std::unique_ptr<RPC_Response, HeaderRecycler>;

// An empty header from the pool, or a new one when the pool has none.
RequestHeaderPtr newRequestHeader();
ResponseHeaderPtr newResponseHeader();

}  // namespace rpc
