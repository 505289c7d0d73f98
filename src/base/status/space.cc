/*
 * Holds the built-in spaces and the name registry behind RegisterSpace and FindSpace. Registration
 * takes the registry's mutex exclusively, and lookups share it. The generic space answers from the
 * status's own code, while a space made by UnknownSpace keeps just a name.
 */
#include "base/status/space.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/exit.h"
#include "base/status/status.h"

namespace base::status {
namespace {

// The canonical space: codes are the canonical codes themselves.
class GenericSpaceImpl final : public NetSpace {
 public:
  Code CanonicalCode(const Status& status) const override {
    // The generic space can be handed a status of another space, whose number means nothing here;
    // that gives kUnknown.
    if (status.IsGeneric() && IsCanonicalCode(status.code())) return status.code();
    return kUnknown;
  }
  std::string CodeText(Code code) const override {
    if (code == kOk) return "OK";
    if (!IsCanonicalCode(code)) return std::to_string(code);
    std::string text = CodeString(code);
    // std::tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  std::string Name() const override { return "generic"; }
  bool Temporary(const Status& status) const override { return status.code() == kUnavailable; }
  bool Timeout(const Status& status) const override { return status.code() == kDeadlineExceeded; }
};

class UnknownSpaceImpl final : public Space {
 public:
  explicit UnknownSpaceImpl(std::string name) : name_(std::move(name)) {}
  Code CanonicalCode(const Status&) const override { return kUnknown; }
  std::string CodeText(Code) const override { return {}; }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

struct Registry {
  std::shared_mutex mu;
  // std::less<> lets FindSpace search by string_view without building a string.
  std::map<std::string, SpacePtr, std::less<>> spaces;  // guarded by mu
};

Registry& TheRegistry() {
  // Never deleted, so lookups still work during static destruction.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

const SpacePtr& GenericSpace() {
  static const auto* space = new SpacePtr(std::make_shared<GenericSpaceImpl>());
  return *space;
}

void RegisterSpace(SpacePtr space) {
  Registry& registry = TheRegistry();
  // Read before `space` is moved from; the duplicate message needs it.
  std::string name = space->Name();
  std::unique_lock lock(registry.mu);
  if (!registry.spaces.emplace(name, std::move(space)).second) {
    // Unlocked before exiting, so a lookup made during the exit does not block.
    lock.unlock();
    std::fprintf(stderr, "base/status: duplicate RegisterSpace: %s\n", name.c_str());
    base::Exit(2);
  }
}

SpacePtr FindSpace(std::string_view name) {
  Registry& registry = TheRegistry();
  std::shared_lock lock(registry.mu);
  auto it = registry.spaces.find(name);
  return it == registry.spaces.end() ? nullptr : it->second;
}

SpacePtr UnknownSpace(std::string name) { return std::make_shared<UnknownSpaceImpl>(std::move(name)); }

}  // namespace base::status
