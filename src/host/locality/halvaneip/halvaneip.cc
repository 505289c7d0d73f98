/*
 * Answers region queries from whatever range index the cache currently holds. NewQueryable joins a
 * loader for the file, an indexer and a clock into that cache; QueryIP then reads the cached index
 * directly, while the other methods forward to the cache. Each method also copes with a Queryable
 * that has no cache.
 */
#include "host/locality/halvaneip/halvaneip.h"

#include <atomic>

#include "base/flag/flag.h"
#include "base/log/log.h"
#include "host/locality/halvaneip/index.h"
#include "host/locality/halvaneip/loader.h"

namespace host::locality::halvaneip {
namespace {

constexpr std::string_view kDeclarer = "halvane3/host/locality/halvaneip.init";

std::atomic<const base::flag::Cell<std::string>*> data_path{nullptr};

}  // namespace

void Init() {
  data_path.store(base::flag::String(kDeclarer, "wendrel_halvaneip_data", kDefaultPath,
                                     "Location of the halvaneip.pb file"));
}

std::string DataPath() {
  const auto* cell = data_path.load();
  return cell != nullptr ? cell->Load() : std::string(kDefaultPath);
}

Region Queryable::QueryIP(const base::ContextPtr&, base::ByteView ip) const {
  if (!cache_) return REGION_INVALID;
  RangeCache::QueryablePtr cached = cache_->Cached();
  // The cast gives null both when nothing is cached and when the cached object is not an Index, so
  // one test covers both.
  const auto* index = dynamic_cast<const Index*>(cached.get());
  return index != nullptr ? index->QueryIP(ip) : REGION_INVALID;
}

base::Result<std::vector<wendrel::Pair<iptools::IPNet, Region>>> Queryable::Query(
    const base::ContextPtr& ctx, const iptools::IPNet& network) const {
  if (!cache_) return base::Fail(fastcache::kErrNoQueryable);
  return cache_->Query(ctx, network);
}

RangeCache::QueryablePtr Queryable::Cached() const { return cache_ ? cache_->Cached() : nullptr; }

base::Error Queryable::Close() const { return cache_ ? cache_->Close() : base::Error(); }

void Queryable::AwaitRebuild() const {
  if (cache_) cache_->AwaitRebuild();
}

Queryable NewQueryable(const base::ContextPtr& ctx, const std::string& path,
                       std::shared_ptr<slowclock::SlowClock> clock) {
  auto made = RangeCache::New(ctx, std::make_shared<LoaderWithDefault>(path), std::make_shared<RangeIndexer>(),
                              std::move(clock));
  // An error does not imply a null cache: a failed first load still yields one, which a later tick
  // can fill.
  if (made.err) base::log::Errorf("Failed to initialize HalvaneIP: %v", made.err);
  return Queryable(std::move(made.cache));
}

const Queryable& DefaultQueryable() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static const auto* queryable = new Queryable(NewQueryable(base::Background(), std::string(kDefaultPath)));
  return *queryable;
}

}  // namespace host::locality::halvaneip
