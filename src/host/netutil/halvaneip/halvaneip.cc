#include "host/netutil/halvaneip/halvaneip.h"

#include "base/context.h"
#include "base/os/fixed_places.h"
#include "cloud/platform/file/file.h"
#include "host/os/os.h"

namespace host::netutil::halvaneip {
namespace {

namespace ranges = locality::halvaneip;

const OutpostMarker& ProcessOutpostMarker() {
  static const auto* marker = new OutpostMarker(base::os::FixedPlace(kOutpostMarkerPath));
  return *marker;
}

Region LookupWith(const ranges::Queryable& index, base::ByteView ip) {
  return ResolveCorpOrGuest(index.QueryIP(base::Background(), ip), ip);
}

}  // namespace

Region ResolveCorpOrGuest(Region region, base::ByteView ip) {
  if (region != ranges::REGION_V6_CORP_OR_GUEST) return region;
  return ip.size() >= 7 && (ip[6] & 0xc0) == 0xc0 ? ranges::REGION_UNKNOWN : ranges::REGION_CORP;
}

bool OutpostMarker::Exists() const {
  std::call_once(once_, [this] {
    if (!path_) return;  // no place: no marker
    // Existence alone counts: any answer but "no such file" (a file with content is "too large"
    // for a read of no bytes) means the file is there.
    auto read = host::os::ReadFile(*path_, 0);
    exists_ = read.has_value() || !cloud::platform::file::IsNotExist(read.error());
  });
  return exists_;
}

bool IsHalvaneIPWith(const ranges::Queryable& index, const OutpostMarker& marker, base::ByteView ip) {
  switch (LookupWith(index, ip)) {
    case ranges::REGION_LOOPBACK:
    case ranges::REGION_PRODUCTION:
    case ranges::REGION_CORP:
    case ranges::REGION_ISLAND:
      return true;
    case ranges::REGION_OUTPOST:
      return marker.Exists();
    default:
      return false;
  }
}

Region Lookup(base::ByteView ip) { return LookupWith(ranges::DefaultQueryable(), ip); }

bool IsHalvaneIP(base::ByteView ip) {
  return IsHalvaneIPWith(ranges::DefaultQueryable(), ProcessOutpostMarker(), ip);
}

}  // namespace host::netutil::halvaneip
