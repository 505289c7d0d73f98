/*
 * Keeps a process-wide table from algorithm names to factories, and one frontend id. Init computes
 * and stores the id first, then registers a factory that copies it into each subsetter it makes;
 * New looks a name up and calls its factory. The id is a checksum of the job name when there is
 * one, else a seeded random draw.
 */
#include "rpc/observability/subsetting/subset/subset.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>

#include "base/log/log.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "rpc/observability/subsetting/subset/deterministic.h"

namespace rpc::observability::subsetting::subset {
namespace {

std::map<std::string, Factory, std::less<>>& Factories() {
  // Allocated once and not deleted, so the table stays usable while other static objects are
  // destroyed at exit.
  static auto* factories = new std::map<std::string, Factory, std::less<>>();
  return *factories;
}

std::atomic<std::int64_t> process_frontend_id{0};

// All tasks of one job name the job alike, so they agree on the id; a process outside a
// cluster task has no peers to agree with and draws one.
std::int64_t ComputeFrontendID() {
  const std::string job = host::ostrelletlib::JobOKAD();
  if (!job.empty()) {
    const uLong start = adler32(0, Z_NULL, 0);
    return static_cast<std::int64_t>(
        adler32(start, reinterpret_cast<const Bytef*>(job.data()), static_cast<uInt>(job.size())));
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Mixing in the process id gives different seeds to processes that read the same clock value.
  const auto seed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
                    static_cast<std::uint64_t>(::getpid());
  std::mt19937_64 generator(seed);
  // Dropping one bit leaves 63, so the value fits the signed type without turning negative.
  return static_cast<std::int64_t>(generator() >> 1);
}

}  // namespace

void Register(const std::string& name, Factory factory) {
  if (!Factories().emplace(name, std::move(factory)).second) base::log::Fatalf("subset.Register: duplicate %s", name);
}

std::unique_ptr<Subsetter> New(std::string_view name) {
  const auto it = Factories().find(name);
  if (it == Factories().end()) return nullptr;
  return it->second();
}

std::int64_t ProcessFrontendID() { return process_frontend_id.load(std::memory_order_relaxed); }

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    process_frontend_id.store(ComputeFrontendID(), std::memory_order_relaxed);
    Register("deterministic", [] {
      auto subsetter = std::make_unique<BalancedSubsetter>();
      subsetter->FrontendID = ProcessFrontendID();
      return subsetter;
    });
  });
}

}  // namespace rpc::observability::subsetting::subset
