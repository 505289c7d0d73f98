/*
 * Keeps one set of object addresses per profile, so the live count is the set's size. Each profile
 * locks its own set; the mutex in Named covers only the lookup.
 */
#include "base/liveobjects/liveobjects.h"

#include <map>
#include <memory>

namespace base::liveobjects {

bool Profile::Add(const void* object) {
  std::lock_guard<std::mutex> l(mu_);
  return live_.insert(object).second;
}

bool Profile::Remove(const void* object) {
  std::lock_guard<std::mutex> l(mu_);
  return live_.erase(object) == 1;
}

std::size_t Profile::Count() const {
  std::lock_guard<std::mutex> l(mu_);
  return live_.size();
}

Profile& Named(std::string_view name) {
  // Neither is ever deleted, so an object that ends during static destruction can still reach its
  // profile.
  static auto* mu = new std::mutex;
  static auto* profiles = new std::map<std::string, std::unique_ptr<Profile>, std::less<>>;
  std::lock_guard<std::mutex> l(*mu);
  auto it = profiles->find(name);
  if (it == profiles->end()) {
    it = profiles->emplace(std::string(name), std::make_unique<Profile>(std::string(name))).first;
  }
  return *it->second;
}

}  // namespace base::liveobjects
