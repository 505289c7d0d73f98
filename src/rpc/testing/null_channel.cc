/*
 * Stores the target and implements the channel's lock, which blocks until the mutex is free.
 */
#include "rpc/testing/null_channel.h"

#include <utility>

namespace rpc::testing {

NullChannel::NullChannel(std::string target) : target_(std::move(target)) {}

bool NullChannel::lock() {
  lockMu_.lock();
  return true;
}

void NullChannel::unlock() { lockMu_.unlock(); }

}  // namespace rpc::testing
