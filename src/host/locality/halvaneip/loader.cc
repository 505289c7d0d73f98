/*
 * Turns a serialized list of address ranges into network and region pairs, taking the ranges file
 * first and the built-in list second. Load asks ReadRanges, which passes the file's bytes to
 * DecodeRanges; BuiltinPairs sends the built-in bytes through the same decoder. Load drops an
 * error from the file and falls back, so one bad range makes the whole file count for nothing.
 */
#include "host/locality/halvaneip/loader.h"

#include <optional>

#include "base/env.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/os/fixed_places.h"
#include "cloud/platform/file/file.h"
#include "host/deployment/deployment.h"
#include "host/locality/halvaneip/builtin_ranges.h"
#include "host/locality/halvaneip/halvaneip.h"
#include "host/os/os.h"

namespace host::locality::halvaneip {
namespace {

// The ranges file's cap: room for hundreds of thousands of ranges.
constexpr std::size_t kMaxRangesFileSize = 64 << 20;

RangePairs LoopbackPairs() {
  RangePairs pairs;
  for (const char* cidr : {"127.0.0.0/8", "::1/128"}) {
    if (auto net = iptools::ParseCIDR(cidr)) pairs.push_back({std::move(*net), REGION_LOOPBACK});
  }
  return pairs;
}

base::Result<RangePairs> ReadRanges(const std::string& path) {
  // The installed file is read from the host's fixed place; a host without one has no file.
  const std::optional<std::string> place = path == kDefaultPath ? base::os::FixedPlace(kDefaultPath) : path;
  if (!place) return base::Fail(base::Errorf("halvaneip: this host has no installed %s", path));
  auto bytes = host::os::ReadFile(*place, kMaxRangesFileSize);
  if (!bytes) {
    // Only a missing file at the default path is worth a warning; other read errors go back
    // without a log line.
    if (path == kDefaultPath && cloud::platform::file::IsNotExist(bytes.error()) &&
        base::Getenv(kNoWarningVariable) != "1") {
      base::log::Warningf("Cannot find %s needed by IsHalvaneIP. See %s", path, host::deployment::Get().ip_ranges_help);
    }
    return base::Fail(bytes.error());
  }
  return DecodeRanges(*bytes);
}

}  // namespace

base::Result<RangePairs> DecodeRanges(std::string_view bytes) {
  Ranges ranges;
  // ParseFromArray takes its length as an int; the file cap of 64 << 20 (67108864 bytes) fits in
  // one.
  if (!ranges.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return base::Fail(base::Error("halvaneip: cannot decode the IP ranges"));
  }
  RangePairs pairs;
  pairs.reserve(static_cast<std::size_t>(ranges.ranges_size()));
  for (const Range& r : ranges.ranges()) {
    auto net = iptools::ParseCIDR(r.cidr());
    if (!net) return base::Fail(net.error());
    // The presence test keeps an unset region apart from one set to the field's default.
    pairs.push_back({std::move(*net), r.has_region() ? r.region() : REGION_INVALID});
  }
  return pairs;
}

RangePairs BuiltinPairs() {
  auto pairs = DecodeRanges(BuiltinRanges());
  return pairs ? std::move(*pairs) : LoopbackPairs();
}

base::Result<RangePairs> LoaderWithDefault::Load(const base::ContextPtr&) {
  auto pairs = ReadRanges(path_);
  if (pairs) return pairs;
  return BuiltinPairs();
}

}  // namespace host::locality::halvaneip
