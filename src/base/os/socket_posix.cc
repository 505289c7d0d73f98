/*
 * Carries out portable socket operations with POSIX and Linux system calls. Most calls turn the
 * portable enums and flags into native constants, make one system call, and report its outcome
 * through errno as a SocketError or a SocketResult. Resolution, the host name and the interface
 * list report base::Error instead. An address travels as raw sockaddr bytes with a size, filled
 * either by the builders here or by the kernel, and its accessors read the family first to know
 * which struct lies there. Sockets are plain descriptors with no state kept beside them, so the
 * caller closes what it opens. Interrupted calls are not retried but reach the caller as
 * kInterrupted.
 */
#include "base/os/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "base/format.h"

namespace base::os {
namespace {

// kUnspecified becomes AF_UNSPEC, which getaddrinfo takes to mean any family.
int NativeFamily(SocketFamily family) {
  switch (family) {
    case SocketFamily::kIPv4: return AF_INET;
    case SocketFamily::kIPv6: return AF_INET6;
    case SocketFamily::kLocal: return AF_UNIX;
    case SocketFamily::kUnspecified: break;
  }
  return AF_UNSPEC;
}

// A native family without a counterpart becomes kUnspecified rather than an error, so FamilyOf
// still succeeds for such a socket.
SocketFamily FamilyOfNative(int family) {
  switch (family) {
    case AF_INET: return SocketFamily::kIPv4;
    case AF_INET6: return SocketFamily::kIPv6;
    case AF_UNIX: return SocketFamily::kLocal;
    default: return SocketFamily::kUnspecified;
  }
}

// Whatever is not kDatagram, kOther included, opens as a stream.
int NativeType(SocketType type) { return type == SocketType::kDatagram ? SOCK_DGRAM : SOCK_STREAM; }

// Reads errno, so it must get the system call's result directly, with no other call between that
// could overwrite errno. The same holds for Failed.
SocketError Checked(int rc) { return rc == 0 ? SocketError() : SocketError::Last(); }

std::unexpected<SocketError> Failed() { return std::unexpected(SocketError::Last()); }

const sockaddr* Raw(const SocketAddress& a) { return static_cast<const sockaddr*>(a.data()); }

// Works for both getsockname and getpeername, which share this signature.
SocketResult<SocketAddress> AddressOf(SocketHandle s, int (*get)(int, sockaddr*, socklen_t*)) {
  SocketAddress a;
  // Goes in as the room available and comes back as the address's full length, which exceeds the
  // room if the kernel had to cut the address short. The min below keeps the recorded size inside
  // the buffer.
  socklen_t len = SocketAddress::kCapacity;
  if (get(static_cast<int>(s), static_cast<sockaddr*>(a.data()), &len) != 0) return Failed();
  a.set_size(std::min<std::uint32_t>(len, SocketAddress::kCapacity));
  return a;
}

SocketResult<int> IntOption(SocketHandle s, int level, int name) {
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(static_cast<int>(s), level, name, &v, &len) != 0) return Failed();
  return v;
}

}  // namespace

// Keeps the raw code beside its kind, so an error classed as kOther still tells exactly what the
// system reported.
SocketError SocketError::FromCode(int code) {
  switch (code) {
    case 0: return {};
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Needs its own label only where the two values differ; where they are equal, as on Linux, a
    // repeated case would not compile.
    case EWOULDBLOCK:
#endif
      return {code, SocketErrc::kWouldBlock};
    case EINTR: return {code, SocketErrc::kInterrupted};
    case ECONNREFUSED: return {code, SocketErrc::kConnectionRefused};
    case ECONNABORTED: return {code, SocketErrc::kConnectionAborted};
    default: return {code, SocketErrc::kOther};
  }
}

SocketError SocketError::Last() { return FromCode(errno); }

// Goes the other way from FromCode for the four kinds that have an errno of their own. kNone and
// kOther end as EINVAL, which FromCode classes as kOther, so the result is an error even for
// kNone.
SocketError SocketError::Of(SocketErrc kind) {
  switch (kind) {
    case SocketErrc::kWouldBlock: return FromCode(EAGAIN);
    case SocketErrc::kInterrupted: return FromCode(EINTR);
    case SocketErrc::kConnectionRefused: return FromCode(ECONNREFUSED);
    case SocketErrc::kConnectionAborted: return FromCode(ECONNABORTED);
    case SocketErrc::kNone:
    case SocketErrc::kOther: break;
  }
  return FromCode(EINVAL);
}

base::Error SocketError::ToError() const { return base::MakeSystemError(code_); }

SocketAddress SocketAddress::IPv4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  SocketAddress a;
  auto* in = static_cast<sockaddr_in*>(a.data());
  in->sin_family = AF_INET;
  // The port arrives in host order and is stored in network order: 8080 is 0x1F90 and lies in
  // memory as 1F 90. The address bytes are already in network order and are copied as they are.
  in->sin_port = htons(port);
  std::memcpy(&in->sin_addr, ip.data(), ip.size());
  a.set_size(sizeof(sockaddr_in));
  return a;
}

SocketAddress SocketAddress::IPv6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
  SocketAddress a;
  auto* in6 = static_cast<sockaddr_in6*>(a.data());
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, ip.data(), ip.size());
  a.set_size(sizeof(sockaddr_in6));
  return a;
}

SocketAddress SocketAddress::LoopbackIPv4(std::uint16_t port) { return IPv4({127, 0, 0, 1}, port); }

// Gives nullopt for an empty path and for one that would not leave a byte of sun_path free after
// it. With Linux's 108-byte sun_path, the longest path taken has 107 bytes.
std::optional<SocketAddress> SocketAddress::Local(std::string_view path) {
  SocketAddress a;
  auto* un = static_cast<sockaddr_un*>(a.data());
  if (path.empty() || path.size() >= sizeof(un->sun_path)) return std::nullopt;
  un->sun_family = AF_UNIX;
  std::memcpy(un->sun_path, path.data(), path.size());
  // The size covers the whole struct, not just the path, so String has to look for the path's end
  // itself.
  a.set_size(sizeof(sockaddr_un));
  return a;
}

SocketFamily SocketAddress::family() const {
  // Size 0 marks an address that was never filled, so the family field is not read then.
  return size_ == 0 ? SocketFamily::kUnspecified : FamilyOfNative(Raw(*this)->sa_family);
}

// Gives 0 for a family without ports, which a caller cannot tell from an IP address whose port is
// 0.
std::uint16_t SocketAddress::port() const {
  switch (family()) {
    case SocketFamily::kIPv4: return ntohs(static_cast<const sockaddr_in*>(data())->sin_port);
    case SocketFamily::kIPv6: return ntohs(static_cast<const sockaddr_in6*>(data())->sin6_port);
    default: return 0;
  }
}

// The bytes come in network order, 4 or 16 of them, and none for an address that is not IP.
base::Bytes SocketAddress::IP() const {
  switch (family()) {
    case SocketFamily::kIPv4: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(&static_cast<const sockaddr_in*>(data())->sin_addr);
      return base::Bytes(b, b + 4);
    }
    case SocketFamily::kIPv6: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(&static_cast<const sockaddr_in6*>(data())->sin6_addr);
      return base::Bytes(b, b + 16);
    }
    default: return {};
  }
}

std::string SocketAddress::Host() const {
  const SocketFamily f = family();
  if (f != SocketFamily::kIPv4 && f != SocketFamily::kIPv6) return "";
  char host[NI_MAXHOST];
  // NI_NUMERICHOST keeps this from asking a name server. Unlike inet_ntop in String, getnameinfo
  // can add the scope of a link-local IPv6 address, as in fe80::1%eth0.
  if (::getnameinfo(Raw(*this), size_, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return host;
}

std::string SocketAddress::String() const {
  char host[INET6_ADDRSTRLEN] = {};
  switch (family()) {
    case SocketFamily::kIPv4: {
      const auto* in = static_cast<const sockaddr_in*>(data());
      ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      return base::Sprintf("%s:%d", host, ntohs(in->sin_port));
    }
    case SocketFamily::kIPv6: {
      const auto* in6 = static_cast<const sockaddr_in6*>(data());
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      // The brackets keep the address's own colons apart from the one before the port.
      return base::Sprintf("[%s]:%d", host, ntohs(in6->sin6_port));
    }
    case SocketFamily::kLocal: {
      const auto* un = static_cast<const sockaddr_un*>(data());
      // The path's length is what the size leaves after the family field. An unnamed socket's
      // address may hold only the family, and the comparison then gives 0 instead of letting the
      // unsigned subtraction wrap.
      std::size_t n = size_ > offsetof(sockaddr_un, sun_path) ? size_ - offsetof(sockaddr_un, sun_path) : 0;
      if (n == 0) return "";
      // A leading zero byte marks a Linux abstract name, which has no terminator and may hold
      // further zeros, so its length comes from n alone. With a size of 7 and a path offset of 2,
      // n is 5, and a zero byte followed by "peer" prints as "@peer".
      if (un->sun_path[0] == '\0') return "@" + std::string(un->sun_path + 1, n - 1);
      // The size may count a terminator and unused bytes, or no terminator at all, so the search
      // for a zero stops at n. An address from Local("/run/peer.sock") has n = 108 on Linux, and
      // 14 characters are returned.
      return std::string(un->sun_path, ::strnlen(un->sun_path, n));
    }
    case SocketFamily::kUnspecified: break;
  }
  return "";
}

SocketResult<SocketHandle> OpenSocket(SocketFamily family, SocketType type) {
  // Close-on-exec is set in the same call, so a program started by another thread cannot inherit
  // the descriptor in between. Protocol 0 picks the type's default, which is TCP or UDP for the IP
  // families.
  const int fd = ::socket(NativeFamily(family), NativeType(type) | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed();
  return fd;
}

// On Linux the descriptor is released even when close reports an error such as EINTR. Closing
// again could hit a descriptor that another thread has just been given.
SocketError CloseSocket(SocketHandle s) { return Checked(::close(static_cast<int>(s))); }

SocketError Shutdown(SocketHandle s, ShutdownHow how) {
  const int native = how == ShutdownHow::kRead ? SHUT_RD : how == ShutdownHow::kWrite ? SHUT_WR : SHUT_RDWR;
  return Checked(::shutdown(static_cast<int>(s), native));
}

SocketError Bind(SocketHandle s, const SocketAddress& address) {
  return Checked(::bind(static_cast<int>(s), Raw(address), address.size()));
}

SocketError Listen(SocketHandle s, int backlog) { return Checked(::listen(static_cast<int>(s), backlog)); }

SocketResult<SocketHandle> Accept(SocketHandle listener) {
  // An accepted socket does not take close-on-exec from its listener, so it is asked for here. The
  // peer's address is not collected; PeerAddress gives it later.
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Failed();
  return fd;
}

SocketError Connect(SocketHandle s, const SocketAddress& address) {
  return Checked(::connect(static_cast<int>(s), Raw(address), address.size()));
}

SocketResult<SocketAddress> LocalAddress(SocketHandle s) { return AddressOf(s, ::getsockname); }
SocketResult<SocketAddress> PeerAddress(SocketHandle s) { return AddressOf(s, ::getpeername); }

SocketResult<SocketFamily> FamilyOf(SocketHandle s) {
  // Asks the kernel for the socket's domain, so this needs no bound or connected address.
  const SocketResult<int> family = IntOption(s, SOL_SOCKET, SO_DOMAIN);
  if (!family) return std::unexpected(family.error());
  return FamilyOfNative(*family);
}

SocketResult<SocketType> TypeOf(SocketHandle s) {
  const SocketResult<int> type = IntOption(s, SOL_SOCKET, SO_TYPE);
  if (!type) return std::unexpected(type.error());
  // Types such as SOCK_SEQPACKET come back as kOther.
  return *type == SOCK_STREAM ? SocketType::kStream : *type == SOCK_DGRAM ? SocketType::kDatagram : SocketType::kOther;
}

// Linux takes the wish not to wait per call, as MSG_DONTWAIT in Recv and Send, so nothing is set
// up here and the descriptor stays blocking for calls without kDontWait.
SocketError EnableDontWait(SocketHandle) { return {}; }

// On a stream, 0 bytes for a non-empty buffer means that the peer has ended its sending; having
// nothing to read yet is kWouldBlock under kDontWait. With kPeek the bytes stay queued for the
// next call.
SocketResult<std::size_t> Recv(SocketHandle s, std::span<std::uint8_t> buf, unsigned flags) {
  const int native = ((flags & kDontWait) != 0 ? MSG_DONTWAIT : 0) | ((flags & kPeek) != 0 ? MSG_PEEK : 0);
  const ssize_t r = ::recv(static_cast<int>(s), buf.data(), buf.size(), native);
  if (r < 0) return Failed();
  return static_cast<std::size_t>(r);
}

SocketResult<std::size_t> Send(SocketHandle s, base::ByteView data, unsigned flags) {
  // Without MSG_NOSIGNAL, writing to a stream whose peer has gone would raise SIGPIPE, which ends
  // the process by default. With it the call fails with EPIPE, seen here as kOther.
  const int native = MSG_NOSIGNAL | ((flags & kDontWait) != 0 ? MSG_DONTWAIT : 0);
  const ssize_t r = ::send(static_cast<int>(s), data.data(), data.size(), native);
  if (r < 0) return Failed();
  // May be less than was asked for, so a caller with more to send must go on from this count.
  return static_cast<std::size_t>(r);
}

namespace {

struct NativeOption {
  int level;
  int name;
};

// kLingerSeconds leaves the switch for the last return. SO_LINGER takes a struct rather than an
// int, so SetOption and GetOption treat it apart.
NativeOption NativeOf(SocketOption option) {
  switch (option) {
    case SocketOption::kNoDelay: return {IPPROTO_TCP, TCP_NODELAY};
    case SocketOption::kReceiveBuffer: return {SOL_SOCKET, SO_RCVBUF};
    case SocketOption::kTypeOfService: return {IPPROTO_IP, IP_TOS};
    case SocketOption::kReuseAddress: return {SOL_SOCKET, SO_REUSEADDR};
    case SocketOption::kLingerSeconds: break;
  }
  return {SOL_SOCKET, SO_LINGER};
}

}  // namespace

SocketError SetOption(SocketHandle s, SocketOption option, int value) {
  const NativeOption o = NativeOf(option);
  if (option == SocketOption::kLingerSeconds) {
    // A negative value turns lingering off, and zero or more turns it on with that many seconds:
    // -1 gives {0, 0}, 0 gives {1, 0} and 5 gives {1, 5}. On TCP, {1, 0} makes close drop unsent
    // data and reset the connection.
    const linger l{value >= 0 ? 1 : 0, std::max(value, 0)};
    return Checked(::setsockopt(static_cast<int>(s), o.level, o.name, &l, sizeof l));
  }
  return Checked(::setsockopt(static_cast<int>(s), o.level, o.name, &value, sizeof value));
}

SocketResult<int> GetOption(SocketHandle s, SocketOption option) {
  const NativeOption o = NativeOf(option);
  if (option == SocketOption::kLingerSeconds) {
    linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(static_cast<int>(s), o.level, o.name, &l, &len) != 0) return Failed();
    // Mirrors SetOption: -1 stands for off, which keeps it apart from lingering for 0 seconds.
    return l.l_onoff != 0 ? l.l_linger : -1;
  }
  return IntOption(s, o.level, o.name);
}

// Returns how many entries have something to report, or 0 when the time runs out; a negative
// timeout waits without limit. On failure the entries' revents are left as they were.
SocketResult<int> Poll(std::span<PollEntry> entries, int timeout_ms) {
  // Up to this many entries are polled without a heap allocation.
  constexpr std::size_t kOnStack = 8;
  pollfd on_stack[kOnStack];
  std::unique_ptr<pollfd[]> on_heap;
  pollfd* fds = on_stack;
  if (entries.size() > kOnStack) {
    on_heap = std::make_unique<pollfd[]>(entries.size());
    fds = on_heap.get();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint16_t e = entries[i].events;
    // Hang-up, error and invalid are not asked for, since poll reports them in any case.
    fds[i] = {static_cast<int>(entries[i].socket),
              static_cast<short>(((e & kPollIn) != 0 ? POLLIN : 0) | ((e & kPollOut) != 0 ? POLLOUT : 0) |
                                 ((e & kPollPeerClosed) != 0 ? POLLRDHUP : 0)),
              0};
  }
  const int n = ::poll(fds, entries.size(), timeout_ms);
  if (n < 0) return Failed();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const short r = fds[i].revents;
    // Written for entries with no event too, so a result from an earlier call does not linger in a
    // reused array.
    entries[i].revents = static_cast<std::uint16_t>(
        ((r & POLLIN) != 0 ? kPollIn : 0) | ((r & POLLOUT) != 0 ? kPollOut : 0) |
        ((r & POLLRDHUP) != 0 ? kPollPeerClosed : 0) | ((r & POLLHUP) != 0 ? kPollHangUp : 0) |
        ((r & POLLERR) != 0 ? kPollError : 0) | ((r & POLLNVAL) != 0 ? kPollInvalid : 0));
  }
  return n;
}

// The caller owns both ends and must close each.
SocketResult<std::pair<SocketHandle, SocketHandle>> SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return Failed();
  return std::pair<SocketHandle, SocketHandle>(fds[0], fds[1]);
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const char* text) {
  std::array<std::uint8_t, 4> ip;
  // inet_pton gives 0 for malformed text and wants all four decimal parts, so "1.2.3" is refused.
  // The array has no initial value and is returned only once it has been filled.
  if (::inet_pton(AF_INET, text, ip.data()) != 1) return std::nullopt;
  return ip;
}

std::optional<std::array<std::uint8_t, 16>> ParseIPv6(const char* text) {
  std::array<std::uint8_t, 16> ip;
  if (::inet_pton(AF_INET6, text, ip.data()) != 1) return std::nullopt;
  return ip;
}

std::string FormatIP(base::ByteView ip) {
  char text[INET6_ADDRSTRLEN] = {};
  // The length alone picks the family, so any other length has no text form.
  if (ip.size() != 4 && ip.size() != 16) return "";
  ::inet_ntop(ip.size() == 4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
  return text;
}

base::Result<std::vector<SocketAddress>> ResolveStream(const char* host, const char* service, SocketFamily family) {
  addrinfo hints{};
  hints.ai_family = NativeFamily(family);
  // Without a type, getaddrinfo may list the same address once for each socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host, service, &hints, &found);
  // getaddrinfo has error codes of its own, so the text comes from gai_strerror and not from
  // errno.
  if (rc != 0) return base::Fail(base::Error(::gai_strerror(rc)));
  // Takes ownership only after the failure return, as the list is valid only on success. It is
  // then freed even if growing the vector throws.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // An address too large for the buffer is left out rather than cut, so the result can be
    // shorter than the system's list, whose order it keeps.
    if (ai->ai_addrlen > SocketAddress::kCapacity) continue;
    SocketAddress& a = out.emplace_back();
    std::memcpy(a.data(), ai->ai_addr, ai->ai_addrlen);
    a.set_size(ai->ai_addrlen);
  }
  return out;
}

base::Result<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // A name that is cut short may come without a terminator. The last byte is zeroed and kept out
  // of the length passed, so the text still ends.
  if (::gethostname(name, sizeof name - 1) != 0) return base::Fail(base::MakeSystemError(errno));
  return std::string(name);
}

// Gives one entry for each IPv4 or IPv6 address, so an interface with several addresses appears
// several times.
base::Result<std::vector<InterfaceAddress>> InterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Fail(base::MakeSystemError(errno));
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // getifaddrs leaves these null for an interface without an address or a netmask.
    if (at->ifa_addr == nullptr || at->ifa_netmask == nullptr) continue;
    InterfaceAddress entry;
    if (at->ifa_addr->sa_family == AF_INET) {
      std::memcpy(entry.address.data(), at->ifa_addr, sizeof(sockaddr_in));
      entry.address.set_size(sizeof(sockaddr_in));
      entry.prefix_length = std::popcount(reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr);
    } else if (at->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(entry.address.data(), at->ifa_addr, sizeof(sockaddr_in6));
      entry.address.set_size(sizeof(sockaddr_in6));
      // Adds up the set bits of the 16 mask bytes: ffff:ffff:ffff:ffff:: has eight bytes of 8
      // bits, which makes 64.
      for (const std::uint8_t byte : reinterpret_cast<const sockaddr_in6*>(at->ifa_netmask)->sin6_addr.s6_addr) {
        entry.prefix_length += std::popcount(byte);
      }
    } else {
      // Skips other families, such as the link-layer entries that Linux lists for its interfaces.
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace base::os
