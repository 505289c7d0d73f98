// rpc::CallOption: a setting a caller attaches to one client call (or a channel to all of its
// calls). The call path runs every option's `before` as the call starts, in order, and every
// option's `after` once the call has finished.
//
// Options are shared, immutable values; `before` and `after` run on the caller's thread with
// the call not yet shared (`before`) or finished (`after`), so they may touch the call freely.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"

namespace rpc {

class Call;

class CallOption {
 public:
  virtual ~CallOption() = default;
  // Adjusts the call before it starts; an error stops the call with CLIENT_ERROR and its text.
  virtual base::Error before(Call& call) const = 0;
  // Reads the finished call.
  virtual void after(Call& call) const = 0;
};

using CallOptionPtr = std::shared_ptr<const CallOption>;
using CallOptions = std::vector<CallOptionPtr>;

}  // namespace rpc
