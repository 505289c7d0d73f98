/*
 * Teaches the detach registry to deep-copy the original authority stored in a request context,
 * working through the protobuf base class alone.
 */
#include "security/originalauthoritycontext/key.h"

#include <google/protobuf/message.h>

#include <any>
#include <memory>
#include <mutex>

#include "debug/detach/detach.h"

namespace security::originalauthoritycontext {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    debug::detach::RegisterPreserveFunc(&kOaContextKey, [](const std::any& value) {
      using Held = std::shared_ptr<const google::protobuf::Message>;
      debug::detach::Preserved preserved;
      if (const Held* held = std::any_cast<Held>(&value); held != nullptr && *held) {
        // New() yields an empty message of the same concrete type, which is what lets CopyFrom
        // work here without the schema.
        std::shared_ptr<google::protobuf::Message> copy((*held)->New());
        copy->CopyFrom(**held);
        preserved.value = std::any(Held(std::move(copy)));
      }
      return preserved;
    });
  });
}

}  // namespace security::originalauthoritycontext
