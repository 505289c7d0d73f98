// ConfigHolder: one process-wide configuration message (see privacy/internal/published.h),
// updated by functions that report a status.
#pragma once

#include <functional>

#include "base/status/status.h"
#include "privacy/internal/published.h"

namespace privacy::privacycontextdefaults {

template <class M>
class ConfigHolder {
 public:
  // The current message; valid for the life of the holder.
  const M* Load() const { return published_.Load(); }

  // Calls `fn` on a deep copy of the current message; publishes the copy when fn's status is OK
  // and returns OK, else drops it and returns fn's status.
  base::status::Status Update(const std::function<base::status::Status(M&)>& fn) {
    base::status::Status status;
    published_.Update([&](M& copy) {
      status = fn(copy);
      return status.ok();
    });
    return status.ok() ? base::status::Status() : status;
  }

  // Publishes `message` as it is.
  void Store(M message) { published_.Store(std::move(message)); }

 private:
  internal::Published<M> published_;
};

}  // namespace privacy::privacycontextdefaults
