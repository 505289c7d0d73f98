// halvaneip (network utilities): whether an IP address is one of the maker's internal addresses,
// from the process-wide range index of host/locality/halvaneip.
//
// Loopback, production, corporate and island addresses are internal; outpost addresses only on
// a machine that carries the outpost marker file (looked for once per process, on first need).
// The index is made on first use. Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "host/locality/halvaneip/halvaneip.h"

namespace host::netutil::halvaneip {

using locality::halvaneip::Region;

// The file whose existence makes outpost addresses internal.
inline constexpr std::string_view kOutpostMarkerPath = "/etc/halvane/kelvaro/machine";

// The region of `ip` from the default index, REGION_V6_CORP_OR_GUEST resolved.
Region Lookup(base::ByteView ip);
// Whether `ip` is internal by the default index and the process's outpost marker.
bool IsHalvaneIP(base::ByteView ip);

// What Lookup does with the index's answer: REGION_V6_CORP_OR_GUEST becomes REGION_UNKNOWN (a
// guest address) when `ip` has at least 7 bytes and the two top bits of byte 6 are set, else
// REGION_CORP; every other region stays.
Region ResolveCorpOrGuest(Region region, base::ByteView ip);

// The outpost check: whether the file at `path` exists, decided on the first call (read through
// host/os) and kept; with no path (a host without the fixed place), never.
class OutpostMarker {
 public:
  explicit OutpostMarker(std::optional<std::string> path) : path_(std::move(path)) {}
  bool Exists() const;

 private:
  std::optional<std::string> path_;
  mutable std::once_flag once_;
  mutable bool exists_ = false;  // set once under once_
};

// IsHalvaneIP over a given index and marker.
bool IsHalvaneIPWith(const locality::halvaneip::Queryable& index, const OutpostMarker& marker, base::ByteView ip);

}  // namespace host::netutil::halvaneip
