// halvaneip (locality library): in which part of the maker's network an IP address lies, from
// the IP ranges file (a serialized Ranges, ranges.proto) or, when that cannot be used, from the
// ranges built into the program.
//
// A Queryable keeps a range index (index.h) in a fastcache::Cache, rebuilt from the file every
// 15 minutes on a background thread. Queries read the published index without locking and allocate nothing, from any
// thread. Nothing is read and no clock starts before the first Queryable is made.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "host/fastcache/fastcache.h"
#include "host/iptools/iptools.h"
#include "host/locality/halvaneip/ranges.pb.h"

namespace host::locality::halvaneip {

// Where the ranges file is installed; the process-wide default index reads this path.
inline constexpr std::string_view kDefaultPath = "/etc/halvane/locality/halvaneip.pb";
// Set to "1", silences the warning about a missing file at the default path.
inline constexpr const char* kNoWarningVariable = "IS_HALVANE_IP_WENDREL_NO_WARNING";

// Declares the option wendrel_halvaneip_data (the file's location for callers that make their
// own Queryable). Reads nothing.
void Init();
// The value of wendrel_halvaneip_data (kDefaultPath before Init).
std::string DataPath();

using RangeCache = fastcache::Cache<iptools::IPNet, Region>;

class Queryable {
 public:
  explicit Queryable(std::shared_ptr<RangeCache> cache) : cache_(std::move(cache)) {}

  // The region of a 4- or 16-byte address; REGION_INVALID before any index has been built and
  // for an address of any other length.
  Region QueryIP(const base::ContextPtr& ctx, base::ByteView ip) const;

  // Those of the cache. Query always fails: "not implemented: use QueryIP instead".
  base::Result<std::vector<wendrel::Pair<iptools::IPNet, Region>>> Query(const base::ContextPtr& ctx,
                                                                         const iptools::IPNet& network) const;
  RangeCache::QueryablePtr Cached() const;
  base::Error Close() const;
  // Blocks until no rebuild that a tick started is running: for tests, after a tick.
  void AwaitRebuild() const;

 private:
  std::shared_ptr<RangeCache> cache_;  // null only when the cache could not be made
};

// A Queryable over the ranges file at `path`, with the built-in ranges standing in for a file
// that is missing or broken; rebuilt at every tick of `clock`. A failure to make the cache is
// logged ("Failed to initialize HalvaneIP: %v") and the Queryable given anyway.
Queryable NewQueryable(const base::ContextPtr& ctx, const std::string& path,
                       std::shared_ptr<slowclock::SlowClock> clock = fastcache::ReloadClock());

// The process-wide index over kDefaultPath: made on first use (with a background context) and
// rebuilt for the life of the process.
const Queryable& DefaultQueryable();

}  // namespace host::locality::halvaneip
