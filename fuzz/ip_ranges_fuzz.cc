// Feeds the IP-range region index and the address parsers arbitrary input. The first byte picks
// the parser:
//   even: the rest is a ranges file (a serialized Ranges). A file is refused or gives pairs, and
//         the index built from them answers every network's first and last address as the slow
//         containment search does.
//   odd:  the rest is an address or "address/length" text. An address is 4 or 16 bytes with a
//         key; a network's key has PrefixLength(mask) + 1 characters and begins its address's
//         key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/iptools/iptools.h"
#include "host/locality/halvaneip/index.h"
#include "host/locality/halvaneip/loader.h"

namespace {

namespace iptools = host::iptools;
namespace halvaneip = host::locality::halvaneip;

void CheckRanges(std::string_view file) {
  auto pairs = halvaneip::DecodeRanges(file);
  if (!pairs) return;
  const halvaneip::Index index(*pairs);
  for (const halvaneip::RangePair& pair : *pairs) {
    base::Bytes first = pair.Key.ip;
    base::Bytes last = pair.Key.ip;
    if (first.size() != pair.Key.mask.size()) std::abort();
    for (std::size_t i = 0; i < first.size(); ++i) {
      first[i] &= pair.Key.mask[i];
      last[i] = static_cast<std::uint8_t>(first[i] | ~pair.Key.mask[i]);
    }
    for (const base::Bytes& ip : {first, last}) {
      if (index.QueryIP(ip) != halvaneip::LookupSlow(*pairs, ip)) std::abort();
    }
  }
}

void CheckText(std::string_view text) {
  if (auto ip = iptools::ParseIP(text)) {
    if (ip->size() != 4 && ip->size() != 16) std::abort();
    if (!iptools::IPEncodedString(*ip)) std::abort();
  }
  auto network = iptools::ParseCIDR(text);
  auto key = iptools::ParseIPNetToEncodedString(text);
  if (!network) {
    if (key) std::abort();
    return;
  }
  if ((network->ip.size() != 4 && network->ip.size() != 16) || network->mask.size() != network->ip.size()) {
    std::abort();
  }
  if (!key) return;  // an IPv4-mapped address under a mask longer than IPv4's
  auto address_key = iptools::IPEncodedString(network->ip);
  if (!address_key || !address_key->starts_with(*key)) std::abort();
  if (key->size() != static_cast<std::size_t>(iptools::PrefixLength(network->mask)) + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    CheckRanges(rest);
  } else {
    CheckText(rest);
  }
  return 0;
}
