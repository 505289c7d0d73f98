// Proxy choice from the environment's proxy settings.
#include <cstring>

#include "base/env.h"
#include "base/format.h"
#include "base/os/socket.h"
#include "base/strings.h"
#include "cloud/platform/http/transport.h"

namespace cloud::platform::http {
namespace {

// The upper-case name wins; an upper-case variable set to nothing counts as unset and falls back
// to the lower-case one.
std::string Env(const char* upper, const char* lower) {
  std::string value = base::Getenv(upper);
  return value.empty() ? base::Getenv(lower) : value;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or nothing.
struct Ip {
  unsigned char bytes[16] = {};
  bool v4 = false;
};

std::optional<Ip> ParseIp(std::string_view text) {
  std::string s(text);
  Ip ip;
  if (const auto a4 = base::os::ParseIPv4(s.c_str())) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes + 12, a4->data(), 4);
    return ip;
  }
  if (const auto a6 = base::os::ParseIPv6(s.c_str())) {
    std::memcpy(ip.bytes, a6->data(), 16);
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  auto ip = ParseIp(host);
  if (!ip) return false;
  static const unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (ip->v4) return ip->bytes[12] == 127;
  return std::memcmp(ip->bytes, kV6Loopback, 16) == 0;
}

bool InCidr(const Ip& ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  auto net = ParseIp(cidr.substr(0, slash));
  // An IPv4 range never covers an IPv6 address, nor the reverse.
  if (!net || net->v4 != ip.v4) return false;
  int bits = 0;
  for (char c : cidr.substr(slash + 1)) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
    // Checked after each digit, so a long run of digits cannot overflow the int.
    if (bits > 128) return false;
  }
  if (net->v4) bits += 96;
  if (bits > 128) return false;
  for (int i = 0; i < bits; ++i) {
    // Bits count from the most significant end: i = 9 is byte 1, bit 6.
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip.bytes[byte] >> bit) & 1) != ((net->bytes[byte] >> bit) & 1)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry covers `host` (lower case, no brackets) on `port`.
bool NoProxyMatches(std::string_view entry, const std::string& host, const std::string& port) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) {
    // A range only applies to a host written as an address; a host name is not resolved to test
    // it.
    auto ip = ParseIp(host);
    return ip && InCidr(*ip, entry);
  }
  std::string_view name = entry;
  std::string_view entry_port;
  if (name.starts_with('[')) {
    std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080", close is 4, the port is "8080" and the name becomes "::1".
    if (close + 1 < name.size() && name[close + 1] == ':') entry_port = name.substr(close + 2);
    name = name.substr(1, close - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    // Exactly one colon means name and port; a bare IPv6 address has at least two and stays whole.
    std::size_t colon = name.find(':');
    entry_port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  // An entry without a port covers every port.
  if (!entry_port.empty() && entry_port != port) return false;
  if (auto ip = ParseIp(name)) {
    auto target = ParseIp(host);
    // The v4 flag is not compared, so an IPv4 address equals its mapped IPv6 form.
    return target && std::memcmp(ip->bytes, target->bytes, 16) == 0;
  }
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with('.')) {
    name.remove_prefix(1);
  }
  if (name.empty()) return false;
  // The dot before the suffix is required: "example.com" covers "api.example.com" but not
  // "badexample.com".
  return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

ProxyConfig ProxyConfigFromEnvironment() {
  ProxyConfig c;
  c.http_proxy = Env("HTTP_PROXY", "http_proxy");
  c.https_proxy = Env("HTTPS_PROXY", "https_proxy");
  c.no_proxy = Env("NO_PROXY", "no_proxy");
  // Under CGI, a request's Proxy header arrives as HTTP_PROXY, so ProxyFor does not use the http
  // proxy when this is set.
  c.cgi = !base::Getenv("REQUEST_METHOD").empty();
  return c;
}

// An empty optional means a direct connection. Schemes other than http and https end up there,
// since no proxy is picked for them.
base::Result<std::optional<url::URL>> ProxyFor(const ProxyConfig& config, const url::URL& target) {
  std::string proxy;
  if (target.scheme == "https") {
    proxy = config.https_proxy;
  } else if (target.scheme == "http" && !config.cgi) {
    proxy = config.http_proxy;
  }
  if (proxy.empty()) return std::nullopt;
  std::string host = base::AsciiLower(target.Hostname());
  // Decided before the no-proxy list is read, so loopback hosts go direct whatever it says.
  if (host.empty() || IsLoopback(host)) return std::nullopt;
  std::string port = target.Port();
  // The default is filled in so that an entry such as "example.com:443" also matches an https URL
  // that names no port.
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  std::string_view list = config.no_proxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string entry = base::AsciiLower(base::TrimSpace(list.substr(0, comma)));
    // Drops the entry just taken; without a comma the list becomes empty and the loop ends.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty() && NoProxyMatches(entry, host, port)) return std::nullopt;
  }
  auto parsed = url::Parse(proxy);
  bool usable = parsed && !parsed->host.empty() &&
                (parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "socks5" ||
                 parsed->scheme == "socks5h");
  if (!usable) {
    auto with_scheme = url::Parse("http://" + proxy);
    if (!with_scheme || with_scheme->host.empty()) {
      return base::Fail(base::Error(base::Sprintf("invalid proxy address %q", url::Redact(proxy))));
    }
    parsed = std::move(with_scheme);
  }
  return std::optional<url::URL>(std::move(*parsed));
}

ProxyFunc ProxyFromEnvironment() {
  // Reads the environment again for each request, while ProxyFromConfig keeps the settings it was
  // given.
  return [](const Request& req) { return ProxyFor(ProxyConfigFromEnvironment(), req.url); };
}

ProxyFunc ProxyFromConfig(ProxyConfig config) {
  return [config = std::move(config)](const Request& req) { return ProxyFor(config, req.url); };
}

}  // namespace cloud::platform::http
