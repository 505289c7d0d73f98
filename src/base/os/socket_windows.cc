// Winsock. What POSIX has and Windows has not:
// - No per-call MSG_DONTWAIT: EnableDontWait makes the socket non-blocking (FIONBIO) instead.
// - No SIGPIPE: a write to a connection the peer has ended fails with an error, nothing more.
// - No socketpair: SocketPair connects two TCP sockets on 127.0.0.1.
// - No SO_DOMAIN: a socket's family comes from its protocol information.
// - WSAPoll cannot be asked for POLLRDHUP. It reports POLLHUP once the peer has ended its sending,
//   on every call, asked or not, while the other direction may still carry bytes: that is the
//   peer's end (readable, kPollPeerClosed) for the entries that asked, never the end of both
//   directions. A WSAPoll that returns at once for it does not wait for room to write, so Poll
//   then waits in select, where the peer's end does not make a socket ready to write. WSAPoll
//   also misses a failed non-blocking connect on Windows before 10 2004; nothing here connects
//   without blocking.
// - Socket errors are Winsock's own numbers (WSAGetLastError); as a base::Error one carries the
//   errno value nearest to it and the system's message, as the other Win32 errors do.
// Sockets are made overlapped-capable (as socket() makes them), so that a blocking read in one
// thread does not hold up a write to the same socket in another.
// A shutdown of both directions is not certain to end a WSAPoll or a recv that another thread
// already waits in (wine's does not). So the sockets shut that way are noted until they are
// closed, Poll waits in short slices and ends for a noted socket as for a hung-up one, and a
// blocking Recv waits in Poll before it reads.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <afunix.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/os/socket.h"
#include "base/os/win32.h"

namespace base::os {
namespace {

// Winsock is started once, by the first call that needs it, and never stopped: the process ends
// through _Exit with sockets still open.
void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

// The sockets that Shutdown was asked to end both directions of, until CloseSocket closes them (a
// handle may be reused after that). A socket is noted even when the system refused the shutdown
// (one never connected): its waiters are to end all the same.
class ShutSockets {
 public:
  void Add(SOCKET s) {
    std::lock_guard lock(mu_);
    shut_.insert(s);
  }
  void Remove(SOCKET s) {
    std::lock_guard lock(mu_);
    shut_.erase(s);
  }
  bool Has(SOCKET s) const {
    std::lock_guard lock(mu_);
    return shut_.contains(s);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_set<SOCKET> shut_;
};

ShutSockets& Shut() {
  static ShutSockets* const shut = new ShutSockets();  // never destroyed: sockets outlive exit
  return *shut;
}

// How long one WSAPoll waits at most before Poll looks for sockets shut meanwhile: the longest a
// shutdown may take to end another thread's wait.
constexpr int kShutCheckSliceMs = 20;

// What WSAPoll's `found` tells an entry that asked for `events`. POLLHUP is the peer's end of its
// sending: the socket then reads its end, where asked, as POSIX's POLLIN and POLLRDHUP report it.
std::uint16_t Found(SHORT found, std::uint16_t events) {
  std::uint16_t out = static_cast<std::uint16_t>(
      ((found & (POLLRDNORM | POLLRDBAND)) != 0 ? kPollIn : 0) | ((found & POLLWRNORM) != 0 ? kPollOut : 0) |
      ((found & POLLERR) != 0 ? kPollError : 0) | ((found & POLLNVAL) != 0 ? kPollInvalid : 0));
  if ((found & POLLHUP) != 0) out |= events & (kPollIn | kPollPeerClosed);
  return out;
}

// A socket set for select, of any size: Winsock's fd_set is a count followed by that many sockets,
// and select reads as many as the count says, whatever FD_SETSIZE declares.
class SelectSet {
 public:
  explicit SelectSet(std::size_t capacity) : words_(1 + capacity) {}
  void Add(SOCKET s) { words_[++count_] = s; }
  // The set for select; null when it is empty.
  fd_set* get() {
    if (count_ == 0) return nullptr;
    const u_int count = static_cast<u_int>(count_);
    std::memcpy(words_.data(), &count, sizeof count);
    return reinterpret_cast<fd_set*>(words_.data());
  }

 private:
  static_assert(offsetof(fd_set, fd_count) == 0 && offsetof(fd_set, fd_array) == sizeof(SOCKET));
  std::vector<SOCKET> words_;  // the count in the first word's low bytes, then the sockets
  std::size_t count_ = 0;
};

// Waits at most `timeout_ms` milliseconds until select finds a socket of `entries` readable where
// kPollIn is asked, writable where kPollOut is, or failed; Poll's WSAPoll then says which.
SocketError WaitInSelect(std::span<const PollEntry> entries, int timeout_ms) {
  SelectSet read(entries.size()), write(entries.size()), failed(entries.size());
  for (const PollEntry& e : entries) {
    if ((e.events & kPollIn) != 0) read.Add(static_cast<SOCKET>(e.socket));
    if ((e.events & kPollOut) != 0) write.Add(static_cast<SOCKET>(e.socket));
    failed.Add(static_cast<SOCKET>(e.socket));
  }
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, read.get(), write.get(), failed.get(), &timeout) == SOCKET_ERROR ? SocketError::Last()
                                                                                     : SocketError();
}

// The C library's errno value nearest to a Winsock error, as base::os::win32::ErrnoOf gives it
// for the other Win32 errors; EIO for one without a near value.
int ErrnoOfWinsock(int code) {
  switch (code) {
    case WSAEINTR: return EINTR;
    case WSAEBADF: return EBADF;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEACCES: return EACCES;
    case WSAEFAULT: return EFAULT;
    case WSAEINVAL: return EINVAL;
    case WSAEMFILE: return EMFILE;
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEALREADY: return EALREADY;
    case WSAEDESTADDRREQ: return EDESTADDRREQ;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAEPROTOTYPE: return EPROTOTYPE;
    case WSAENOPROTOOPT: return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
    case WSAESOCKTNOSUPPORT: return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP: return EOPNOTSUPP;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAENETDOWN: return ENETDOWN;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAENETRESET: return ENETRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEISCONN: return EISCONN;
    case WSAENOTCONN: return ENOTCONN;
    case WSAESHUTDOWN: return EPIPE;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENAMETOOLONG: return ENAMETOOLONG;
    default: return EIO;
  }
}

int NativeFamily(SocketFamily family) {
  switch (family) {
    case SocketFamily::kIPv4: return AF_INET;
    case SocketFamily::kIPv6: return AF_INET6;
    case SocketFamily::kLocal: return AF_UNIX;
    case SocketFamily::kUnspecified: break;
  }
  return AF_UNSPEC;
}

SocketFamily FamilyOfNative(int family) {
  switch (family) {
    case AF_INET: return SocketFamily::kIPv4;
    case AF_INET6: return SocketFamily::kIPv6;
    case AF_UNIX: return SocketFamily::kLocal;
    default: return SocketFamily::kUnspecified;
  }
}

SOCKET Native(SocketHandle s) { return static_cast<SOCKET>(s); }

SocketError Checked(int rc) { return rc == 0 ? SocketError() : SocketError::Last(); }

std::unexpected<SocketError> Failed() { return std::unexpected(SocketError::Last()); }

const sockaddr* Raw(const SocketAddress& a) { return static_cast<const sockaddr*>(a.data()); }

int Length(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

SocketResult<SocketAddress> AddressOf(SocketHandle s, int(WSAAPI* get)(SOCKET, sockaddr*, int*)) {
  SocketAddress a;
  int len = SocketAddress::kCapacity;
  if (get(Native(s), static_cast<sockaddr*>(a.data()), &len) != 0) return Failed();
  a.set_size(static_cast<std::uint32_t>(std::clamp<int>(len, 0, SocketAddress::kCapacity)));
  return a;
}

SocketResult<int> IntOption(SocketHandle s, int level, int name) {
  int v = 0;
  int len = sizeof v;
  if (::getsockopt(Native(s), level, name, reinterpret_cast<char*>(&v), &len) != 0) return Failed();
  return v;
}

SocketError SetInt(SocketHandle s, int level, int name, int value) {
  return Checked(::setsockopt(Native(s), level, name, reinterpret_cast<const char*>(&value), sizeof value));
}

}  // namespace

SocketError SocketError::FromCode(int code) {
  switch (code) {
    case 0: return {};
    case WSAEWOULDBLOCK: return {code, SocketErrc::kWouldBlock};
    case WSAEINTR: return {code, SocketErrc::kInterrupted};
    case WSAECONNREFUSED: return {code, SocketErrc::kConnectionRefused};
    case WSAECONNABORTED: return {code, SocketErrc::kConnectionAborted};
    default: return {code, SocketErrc::kOther};
  }
}

SocketError SocketError::Last() { return FromCode(::WSAGetLastError()); }

SocketError SocketError::Of(SocketErrc kind) {
  switch (kind) {
    case SocketErrc::kWouldBlock: return FromCode(WSAEWOULDBLOCK);
    case SocketErrc::kInterrupted: return FromCode(WSAEINTR);
    case SocketErrc::kConnectionRefused: return FromCode(WSAECONNREFUSED);
    case SocketErrc::kConnectionAborted: return FromCode(WSAECONNABORTED);
    case SocketErrc::kNone:
    case SocketErrc::kOther: break;
  }
  return FromCode(WSAEINVAL);
}

base::Error SocketError::ToError() const {
  auto detail = std::make_shared<base::SystemError>();
  detail->errno_value = ErrnoOfWinsock(code_);
  return base::Error::WithDetail(win32::Win32Error(static_cast<std::uint32_t>(code_)).message(), std::move(detail));
}

SocketAddress SocketAddress::IPv4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  SocketAddress a;
  auto* in = static_cast<sockaddr_in*>(a.data());
  in->sin_family = AF_INET;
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

std::optional<SocketAddress> SocketAddress::Local(std::string_view path) {
  SocketAddress a;
  auto* un = static_cast<sockaddr_un*>(a.data());
  if (path.empty() || path.size() >= sizeof(un->sun_path)) return std::nullopt;
  un->sun_family = AF_UNIX;
  std::memcpy(un->sun_path, path.data(), path.size());
  a.set_size(sizeof(sockaddr_un));
  return a;
}

SocketFamily SocketAddress::family() const {
  return size_ == 0 ? SocketFamily::kUnspecified : FamilyOfNative(Raw(*this)->sa_family);
}

std::uint16_t SocketAddress::port() const {
  switch (family()) {
    case SocketFamily::kIPv4: return ntohs(static_cast<const sockaddr_in*>(data())->sin_port);
    case SocketFamily::kIPv6: return ntohs(static_cast<const sockaddr_in6*>(data())->sin6_port);
    default: return 0;
  }
}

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
  StartWinsock();
  char host[NI_MAXHOST];
  if (::getnameinfo(Raw(*this), static_cast<socklen_t>(size_), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

std::string SocketAddress::String() const {
  switch (family()) {
    case SocketFamily::kIPv4: return base::Sprintf("%s:%d", FormatIP(IP()), port());
    case SocketFamily::kIPv6: return base::Sprintf("[%s]:%d", FormatIP(IP()), port());
    case SocketFamily::kLocal: {
      const auto* un = static_cast<const sockaddr_un*>(data());
      std::size_t n = size_ > offsetof(sockaddr_un, sun_path) ? size_ - offsetof(sockaddr_un, sun_path) : 0;
      if (n == 0) return "";
      return std::string(un->sun_path, ::strnlen(un->sun_path, n));
    }
    case SocketFamily::kUnspecified: break;
  }
  return "";
}

SocketResult<SocketHandle> OpenSocket(SocketFamily family, SocketType type) {
  StartWinsock();
  const SOCKET s = ::WSASocketW(NativeFamily(family), type == SocketType::kDatagram ? SOCK_DGRAM : SOCK_STREAM, 0,
                                nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Failed();
  return static_cast<SocketHandle>(s);
}

SocketError CloseSocket(SocketHandle s) {
  Shut().Remove(Native(s));
  return Checked(::closesocket(Native(s)));
}

SocketError Shutdown(SocketHandle s, ShutdownHow how) {
  const int native = how == ShutdownHow::kRead ? SD_RECEIVE : how == ShutdownHow::kWrite ? SD_SEND : SD_BOTH;
  const SocketError err = Checked(::shutdown(Native(s), native));
  if (how == ShutdownHow::kBoth) Shut().Add(Native(s));
  return err;
}

SocketError Bind(SocketHandle s, const SocketAddress& address) {
  return Checked(::bind(Native(s), Raw(address), static_cast<int>(address.size())));
}

SocketError Listen(SocketHandle s, int backlog) { return Checked(::listen(Native(s), backlog)); }

SocketResult<SocketHandle> Accept(SocketHandle listener) {
  const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Failed();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

SocketError Connect(SocketHandle s, const SocketAddress& address) {
  return Checked(::connect(Native(s), Raw(address), static_cast<int>(address.size())));
}

SocketResult<SocketAddress> LocalAddress(SocketHandle s) { return AddressOf(s, ::getsockname); }
SocketResult<SocketAddress> PeerAddress(SocketHandle s) { return AddressOf(s, ::getpeername); }

SocketResult<SocketFamily> FamilyOf(SocketHandle s) {
  WSAPROTOCOL_INFOW info{};
  int len = sizeof info;
  if (::getsockopt(Native(s), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &len) != 0) {
    return Failed();
  }
  return FamilyOfNative(info.iAddressFamily);
}

SocketResult<SocketType> TypeOf(SocketHandle s) {
  const SocketResult<int> type = IntOption(s, SOL_SOCKET, SO_TYPE);
  if (!type) return std::unexpected(type.error());
  return *type == SOCK_STREAM ? SocketType::kStream : *type == SOCK_DGRAM ? SocketType::kDatagram : SocketType::kOther;
}

SocketError EnableDontWait(SocketHandle s) {
  u_long on = 1;
  return Checked(::ioctlsocket(Native(s), FIONBIO, &on));
}

SocketResult<std::size_t> Recv(SocketHandle s, std::span<std::uint8_t> buf, unsigned flags) {
  if ((flags & kDontWait) == 0 && !buf.empty()) {
    PollEntry ready{s, kPollIn, 0};
    const SocketResult<int> n = Poll(std::span(&ready, 1), -1);
    if (!n) return std::unexpected(n.error());
    if (Shut().Has(Native(s))) return 0;
  }
  const int r = ::recv(Native(s), reinterpret_cast<char*>(buf.data()), Length(buf.size()),
                       (flags & kPeek) != 0 ? MSG_PEEK : 0);
  if (r == SOCKET_ERROR) return Failed();
  return static_cast<std::size_t>(r);
}

SocketResult<std::size_t> Send(SocketHandle s, base::ByteView data, unsigned) {
  const int r = ::send(Native(s), reinterpret_cast<const char*>(data.data()), Length(data.size()), 0);
  if (r == SOCKET_ERROR) return Failed();
  return static_cast<std::size_t>(r);
}

SocketError SetOption(SocketHandle s, SocketOption option, int value) {
  switch (option) {
    case SocketOption::kNoDelay: return SetInt(s, IPPROTO_TCP, TCP_NODELAY, value);
    case SocketOption::kReceiveBuffer: return SetInt(s, SOL_SOCKET, SO_RCVBUF, value);
    case SocketOption::kTypeOfService: return SetInt(s, IPPROTO_IP, IP_TOS, value);
    case SocketOption::kReuseAddress: return {};
    case SocketOption::kLingerSeconds: {
      const linger l{static_cast<u_short>(value >= 0 ? 1 : 0), static_cast<u_short>(std::clamp(value, 0, 0xFFFF))};
      return Checked(::setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l));
    }
  }
  return SocketError::FromCode(WSAENOPROTOOPT);
}

SocketResult<int> GetOption(SocketHandle s, SocketOption option) {
  switch (option) {
    case SocketOption::kNoDelay: return IntOption(s, IPPROTO_TCP, TCP_NODELAY);
    case SocketOption::kReceiveBuffer: return IntOption(s, SOL_SOCKET, SO_RCVBUF);
    case SocketOption::kTypeOfService: return IntOption(s, IPPROTO_IP, IP_TOS);
    case SocketOption::kReuseAddress: return IntOption(s, SOL_SOCKET, SO_REUSEADDR);
    case SocketOption::kLingerSeconds: {
      linger l{};
      int len = sizeof l;
      if (::getsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), &len) != 0) return Failed();
      return l.l_onoff != 0 ? static_cast<int>(l.l_linger) : -1;
    }
  }
  return std::unexpected(SocketError::FromCode(WSAENOPROTOOPT));
}

SocketResult<int> Poll(std::span<PollEntry> entries, int timeout_ms) {
  constexpr std::size_t kOnStack = 8;
  WSAPOLLFD on_stack[kOnStack];
  std::unique_ptr<WSAPOLLFD[]> on_heap;
  WSAPOLLFD* fds = on_stack;
  if (entries.size() > kOnStack) {
    on_heap = std::make_unique<WSAPOLLFD[]>(entries.size());
    fds = on_heap.get();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint16_t e = entries[i].events;
    fds[i].fd = Native(entries[i].socket);
    fds[i].events = static_cast<SHORT>(((e & kPollIn) != 0 ? POLLRDNORM : 0) | ((e & kPollOut) != 0 ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout_ms >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  for (;;) {
    int slice = kShutCheckSliceMs;
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      slice = static_cast<int>(std::clamp<decltype(left)>(left, 0, kShutCheckSliceMs));
    }
    if (::WSAPoll(fds, static_cast<ULONG>(entries.size()), slice) == SOCKET_ERROR) return Failed();
    int n = 0;
    bool unasked_peer_end = false;  // WSAPoll returned at once for a peer's end no entry asked for
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint16_t& found = entries[i].revents;
      found = Found(fds[i].revents, entries[i].events);
      // A socket shut in both directions is ready as POSIX reports it: hung up, and readable when
      // asked, so that its reader finds the end.
      if (Shut().Has(fds[i].fd)) {
        found |= static_cast<std::uint16_t>(kPollHangUp | kPollPeerClosed | (entries[i].events & kPollIn));
      }
      if (found != 0) {
        ++n;
      } else if ((fds[i].revents & POLLHUP) != 0) {
        unasked_peer_end = true;
      }
    }
    if (n > 0 || (limited && Clock::now() >= deadline)) return n;
    if (unasked_peer_end) {
      if (SocketError err = WaitInSelect(entries, slice)) return std::unexpected(err);
    }
  }
}

SocketResult<std::pair<SocketHandle, SocketHandle>> SocketPair() {
  SocketResult<SocketHandle> listener = OpenSocket(SocketFamily::kIPv4, SocketType::kStream);
  if (!listener) return std::unexpected(listener.error());
  SocketHandle client = kInvalidSocket;
  SocketHandle server = kInvalidSocket;
  const auto fail = [&](SocketError err) -> SocketResult<std::pair<SocketHandle, SocketHandle>> {
    for (const SocketHandle s : {*listener, client, server}) {
      if (s != kInvalidSocket) CloseSocket(s);
    }
    return std::unexpected(err);
  };
  // No other socket may bind the port while the pair is made.
  if (SocketError err = SetInt(*listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1)) return fail(err);
  if (SocketError err = Bind(*listener, SocketAddress::LoopbackIPv4(0))) return fail(err);
  if (SocketError err = Listen(*listener, 1)) return fail(err);
  SocketResult<SocketAddress> at = LocalAddress(*listener);
  if (!at) return fail(at.error());
  SocketResult<SocketHandle> c = OpenSocket(SocketFamily::kIPv4, SocketType::kStream);
  if (!c) return fail(c.error());
  client = *c;
  if (SocketError err = Connect(client, *at)) return fail(err);
  SocketResult<SocketAddress> mine = LocalAddress(client);
  if (!mine) return fail(mine.error());
  // Another program may have connected to the port first: its connection is not the pair's.
  for (;;) {
    SocketResult<SocketHandle> s = Accept(*listener);
    if (!s) return fail(s.error());
    SocketResult<SocketAddress> peer = PeerAddress(*s);
    if (peer && peer->String() == mine->String()) {
      server = *s;
      break;
    }
    CloseSocket(*s);
  }
  CloseSocket(*listener);
  SetInt(client, IPPROTO_TCP, TCP_NODELAY, 1);
  SetInt(server, IPPROTO_TCP, TCP_NODELAY, 1);
  return std::pair<SocketHandle, SocketHandle>(client, server);
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const char* text) {
  StartWinsock();
  std::array<std::uint8_t, 4> ip;
  if (::inet_pton(AF_INET, text, ip.data()) != 1) return std::nullopt;
  return ip;
}

std::optional<std::array<std::uint8_t, 16>> ParseIPv6(const char* text) {
  StartWinsock();
  std::array<std::uint8_t, 16> ip;
  if (::inet_pton(AF_INET6, text, ip.data()) != 1) return std::nullopt;
  return ip;
}

std::string FormatIP(base::ByteView ip) {
  StartWinsock();
  char text[INET6_ADDRSTRLEN] = {};
  if (ip.size() != 4 && ip.size() != 16) return "";
  ::inet_ntop(ip.size() == 4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
  return text;
}

base::Result<std::vector<SocketAddress>> ResolveStream(const char* host, const char* service, SocketFamily family) {
  StartWinsock();
  ADDRINFOW hints{};
  hints.ai_family = NativeFamily(family);
  hints.ai_socktype = SOCK_STREAM;
  const std::wstring wide_host = host != nullptr ? win32::Widen(host) : std::wstring();
  const std::wstring wide_service = service != nullptr ? win32::Widen(service) : std::wstring();
  ADDRINFOW* found = nullptr;
  // gai_strerror of Windows writes into one buffer for all threads, so the error's text is the
  // system's message for the resolver's error number.
  const int rc = ::GetAddrInfoW(host != nullptr ? wide_host.c_str() : nullptr,
                                service != nullptr ? wide_service.c_str() : nullptr, &hints, &found);
  if (rc != 0) return base::Fail(base::Error(win32::Win32Error(static_cast<std::uint32_t>(rc)).message()));
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> list(found, &::FreeAddrInfoW);
  std::vector<SocketAddress> out;
  for (const ADDRINFOW* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > SocketAddress::kCapacity) continue;
    SocketAddress& a = out.emplace_back();
    std::memcpy(a.data(), ai->ai_addr, ai->ai_addrlen);
    a.set_size(static_cast<std::uint32_t>(ai->ai_addrlen));
  }
  return out;
}

base::Result<std::string> HostName() {
  StartWinsock();
  wchar_t name[256] = {};
  if (::GetHostNameW(name, 256) != 0) return base::Fail(SocketError::Last().ToError());
  return win32::Narrow(name);
}

base::Result<std::vector<InterfaceAddress>> InterfaceAddresses() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 << 10;
  std::unique_ptr<std::uint8_t[]> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the call that sizes it and the next.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf = std::make_unique<std::uint8_t[]>(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
  }
  if (rc == ERROR_NO_DATA) return std::vector<InterfaceAddress>();
  if (rc != ERROR_SUCCESS) return base::Fail(win32::Win32Error(rc));
  std::vector<InterfaceAddress> out;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.get()); adapter != nullptr;
       adapter = adapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const SOCKET_ADDRESS& sa = u->Address;
      if (sa.lpSockaddr == nullptr || sa.iSockaddrLength <= 0 ||
          sa.iSockaddrLength > static_cast<int>(SocketAddress::kCapacity)) {
        continue;
      }
      if (sa.lpSockaddr->sa_family != AF_INET && sa.lpSockaddr->sa_family != AF_INET6) continue;
      InterfaceAddress entry;
      std::memcpy(entry.address.data(), sa.lpSockaddr, static_cast<std::size_t>(sa.iSockaddrLength));
      entry.address.set_size(static_cast<std::uint32_t>(sa.iSockaddrLength));
      entry.prefix_length = u->OnLinkPrefixLength;
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace base::os
