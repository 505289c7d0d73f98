/*
 * Lists the host's addresses from a time-limited cache, refilled by one pass that asks the system,
 * parses each text, widens it to 16 bytes and drops loopback addresses.
 */
#include "host/localip/localip.h"

#include <cstdio>
#include <string_view>

#include "base/format.h"
#include "host/ipaddress/ipaddress.h"
#include "host/iptools/iptools.h"
#include "host/os/os.h"

namespace host::localip {
namespace {

constexpr auto kCacheLife = std::chrono::seconds(300);

bool IsLoopback(const IP16& ip) {
  if (const auto v4 = ipaddress::IPv4Bytes(ip)) return (*v4)[0] == 127;
  constexpr IP16 kIPv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kIPv6Loopback;
}

}  // namespace

LocalIPCache::LocalIPCache(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

std::vector<IP16> LocalIPCache::LocalIPs() {
  std::lock_guard lock(mu_);
  // Read after the lock is taken, so time spent waiting for another caller's query counts.
  const base::MonoTime now = clock_->Monotonic();
  // An empty list is not served from the cache, so a host with just loopback addresses is asked on
  // each call.
  if (!cached_.empty() && now <= expiry_) return cached_;
  const auto addrs = os::InterfaceAddrs();
  if (!addrs) {
    const base::Error err = base::Errorf("error retrieving local interfaces: %v", addrs.error());
    std::fputs(base::Sprintf("error resolving local IPs: %v\n", err).c_str(), stderr);
    return {};
  }
  std::vector<IP16> ips;
  for (const std::string& addr : *addrs) {
    const std::string_view text = std::string_view(addr).substr(0, addr.find('/'));
    const std::optional<base::Bytes> parsed = iptools::ParseIP(text);
    if (!parsed) continue;
    if (const auto ip = iptools::To16(*parsed); ip && !IsLoopback(*ip)) ips.push_back(*ip);
  }
  cached_ = ips;
  expiry_ = now + kCacheLife;
  return ips;
}

std::vector<IP16> LocalIPs() {
  static LocalIPCache* const cache = new LocalIPCache(base::RealClock());
  return cache->LocalIPs();
}

}  // namespace host::localip
