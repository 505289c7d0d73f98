/*
 * Keeps the two sink lists as immutable vectors behind atomic shared pointers. Registering copies
 * the current list, appends to the copy and publishes it, so a logging thread goes on iterating
 * the snapshot it took, without the mutex.
 */
#include "base/log/sink.h"

#include <atomic>
#include <mutex>

namespace base::log {
namespace {

struct Registry {
  std::mutex mu;  // serialises writers; readers take a snapshot without it
  // Starts as an empty list rather than null, so readers can dereference a snapshot without a
  // check.
  std::atomic<std::shared_ptr<const TextSinks>> text{std::make_shared<const TextSinks>()};
  std::atomic<std::shared_ptr<const StructuredSinks>> structured{std::make_shared<const StructuredSinks>()};
};

Registry& Sinks() {
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

void RegisterTextSink(std::shared_ptr<TextSink> sink) {
  Registry& r = Sinks();
  // Held from load to store; otherwise two registrations could copy the same list and the later
  // store would drop the other's sink.
  std::lock_guard<std::mutex> l(r.mu);
  auto next = std::make_shared<TextSinks>(*r.text.load());
  next->push_back(std::move(sink));
  r.text.store(std::move(next));
}

void RegisterStructuredSink(std::shared_ptr<StructuredSink> sink) {
  Registry& r = Sinks();
  std::lock_guard<std::mutex> l(r.mu);
  auto next = std::make_shared<StructuredSinks>(*r.structured.load());
  next->push_back(std::move(sink));
  r.structured.store(std::move(next));
}

std::shared_ptr<const TextSinks> RegisteredTextSinks() { return Sinks().text.load(); }
std::shared_ptr<const StructuredSinks> RegisteredStructuredSinks() { return Sinks().structured.load(); }

// The two stores are separate, so a concurrent reader may see the new text list with the old
// structured one. A thread holding an earlier snapshot can still call the replaced sinks.
std::pair<TextSinks, StructuredSinks> ReplaceSinksForTest(TextSinks text, StructuredSinks structured) {
  Registry& r = Sinks();
  std::lock_guard<std::mutex> l(r.mu);
  std::pair<TextSinks, StructuredSinks> old{*r.text.load(), *r.structured.load()};
  r.text.store(std::make_shared<const TextSinks>(std::move(text)));
  r.structured.store(std::make_shared<const StructuredSinks>(std::move(structured)));
  return old;
}

}  // namespace base::log
