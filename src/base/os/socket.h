// Sockets of the operating system: the one place where the tree calls the socket interface, so
// that the same code runs over POSIX sockets and over Winsock. Stream and datagram sockets, their
// addresses and options, waiting for readiness (poll; WSAPoll), name resolution, the host name and
// the addresses of the machine's interfaces.
//
// Calls that move bytes or wait report failure as a SocketError, a plain value that costs
// nothing to make, so that a read that would block is as cheap as the system call it wraps;
// SocketError::ToError gives the base::Error with the system's text for it. Winsock is started by
// the first call that needs it. Every function may be called from any thread; one socket may be
// read by one thread and written by another at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace base::os {

// A socket: a descriptor on POSIX, a SOCKET (an unsigned handle as wide as a pointer) on Windows,
// whose INVALID_SOCKET is kInvalidSocket here.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// What a failed socket call means, for the callers that act on it; kOther for the rest.
enum class SocketErrc : std::uint8_t {
  kNone,
  kOther,
  kWouldBlock,          // EAGAIN, EWOULDBLOCK; WSAEWOULDBLOCK
  kInterrupted,         // EINTR; WSAEINTR
  kConnectionRefused,   // ECONNREFUSED; WSAECONNREFUSED
  kConnectionAborted,   // ECONNABORTED; WSAECONNABORTED
};

// The failure of a socket call: the system's own number (errno; WSAGetLastError() on Windows) and
// its meaning. A default-made one is no error.
class SocketError {
 public:
  constexpr SocketError() = default;
  // The error of the socket call that has just failed on this thread.
  static SocketError Last();
  // The error of the system's number `code` (0: none), such as a socket error that a library
  // reports.
  static SocketError FromCode(int code);
  // The system's error of meaning `kind` (ECONNREFUSED, WSAECONNREFUSED, ...). REQUIRES: kind is
  // neither kNone nor kOther.
  static SocketError Of(SocketErrc kind);

  explicit operator bool() const { return kind_ != SocketErrc::kNone; }
  bool Is(SocketErrc kind) const { return kind_ == kind; }
  int code() const { return code_; }
  // The error as a base::Error with a base::SystemError detail: on POSIX exactly
  // base::MakeSystemError(code()); on Windows the errno value nearest to the Winsock code (as
  // base/os/win32.h makes Win32 errors) and the system's message for it.
  base::Error ToError() const;

 private:
  constexpr SocketError(int code, SocketErrc kind) : code_(code), kind_(kind) {}

  int code_ = 0;
  SocketErrc kind_ = SocketErrc::kNone;
};

// A socket call's value, or its error.
template <class T>
using SocketResult = std::expected<T, SocketError>;

enum class SocketFamily : std::uint8_t {
  kUnspecified,  // as an argument: IPv4 or IPv6; as a socket's family: none of the others
  kIPv4,
  kIPv6,
  kLocal,  // a local (AF_UNIX) socket, named by a path
};

enum class SocketType : std::uint8_t { kOther, kStream, kDatagram };

// A socket address as the system keeps it (a sockaddr of its family), copied by value.
class SocketAddress {
 public:
  // No address: family kUnspecified, String() "".
  SocketAddress() = default;
  static SocketAddress IPv4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
  static SocketAddress IPv6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);
  // 127.0.0.1 with `port`.
  static SocketAddress LoopbackIPv4(std::uint16_t port);
  // A local socket's path; nothing when it is empty or too long for the system's address.
  static std::optional<SocketAddress> Local(std::string_view path);

  SocketFamily family() const;
  // The port of an IPv4 or IPv6 address, else 0.
  std::uint16_t port() const;
  // The 4 or 16 bytes of an IPv4 or IPv6 address, else none.
  base::Bytes IP() const;
  // The numeric host of an IPv4 or IPv6 address as getnameinfo gives it ("127.0.0.1",
  // "fe80::1%eth0" with the zone of a scoped one), else "".
  std::string Host() const;
  // "host:port" ("[host]:port" for IPv6); for a local socket its path ("@name" for a name in
  // Linux's abstract namespace), "" for an unnamed one; "" for any other family.
  std::string String() const;

  // The system's form, for the platform's socket calls.
  const void* data() const { return storage_.data(); }
  void* data() { return storage_.data(); }
  std::uint32_t size() const { return size_; }
  static constexpr std::uint32_t kCapacity = 128;  // sockaddr_storage
  // REQUIRES: size <= kCapacity, and the storage holds a sockaddr of that size.
  void set_size(std::uint32_t size) { size_ = size; }

 private:
  alignas(8) std::array<std::uint8_t, kCapacity> storage_{};
  std::uint32_t size_ = 0;
};

// A new socket of `family` (not kUnspecified) and `type`, not inherited by child processes
// (close-on-exec).
SocketResult<SocketHandle> OpenSocket(SocketFamily family, SocketType type);
// Closes `s`. Calls still blocked in it end (after a Shutdown, see there).
SocketError CloseSocket(SocketHandle s);

enum class ShutdownHow : std::uint8_t { kRead, kWrite, kBoth };
// Ends one or both directions of the connection of `s`. kBoth also wakes the calls of other threads
// blocked in a Recv or a Poll on `s` (on Windows within a few tens of milliseconds): the Poll finds
// `s` hung up, the Recv its end.
SocketError Shutdown(SocketHandle s, ShutdownHow how);

SocketError Bind(SocketHandle s, const SocketAddress& address);
SocketError Listen(SocketHandle s, int backlog);
// The next connection of listening socket `listener`, not inherited by child processes. Blocks.
SocketResult<SocketHandle> Accept(SocketHandle listener);
// Connects `s` to `address`, blocking until it is done.
SocketError Connect(SocketHandle s, const SocketAddress& address);

SocketResult<SocketAddress> LocalAddress(SocketHandle s);
SocketResult<SocketAddress> PeerAddress(SocketHandle s);
SocketResult<SocketFamily> FamilyOf(SocketHandle s);
SocketResult<SocketType> TypeOf(SocketHandle s);

// Flags of Recv and Send.
inline constexpr unsigned kDontWait = 1;  // return at once: kWouldBlock when the call would wait
inline constexpr unsigned kPeek = 2;      // Recv only: leave the bytes in the socket
// Prepares `s` for calls with kDontWait. POSIX has the flag per call, so nothing is done there;
// Windows has none, so `s` is made non-blocking: every later call on it but a Recv without
// kDontWait returns at once.
SocketError EnableDontWait(SocketHandle s);
// Reads up to buf.size() bytes; 0 once the peer has ended its side (for a non-empty `buf`).
SocketResult<std::size_t> Recv(SocketHandle s, std::span<std::uint8_t> buf, unsigned flags = 0);
// Writes a prefix of `data`: its length. Never raises SIGPIPE (Windows has none).
SocketResult<std::size_t> Send(SocketHandle s, base::ByteView data, unsigned flags = 0);

enum class SocketOption : std::uint8_t {
  kNoDelay,         // TCP_NODELAY: 0 or 1
  kReceiveBuffer,   // SO_RCVBUF: bytes
  kTypeOfService,   // IP_TOS of an IPv4 socket
  // SO_REUSEADDR, 0 or 1: a listener may bind a port whose old connections linger. Windows
  // allows that without the option, and its SO_REUSEADDR would let a socket take a port another
  // is using, so there the option is accepted and nothing is done.
  kReuseAddress,
  kLingerSeconds,   // SO_LINGER: seconds that a close waits for unsent data; negative: off
};
SocketError SetOption(SocketHandle s, SocketOption option, int value);
SocketResult<int> GetOption(SocketHandle s, SocketOption option);

// Readiness for Poll: asked for in `events`, found in `revents`.
inline constexpr std::uint16_t kPollIn = 1;   // data to read, or the end of the stream
inline constexpr std::uint16_t kPollOut = 2;  // room to write
// The peer has ended its sending, whether or not data is left to read (POLLRDHUP; on Windows
// WSAPoll's POLLHUP, which is found here only when asked for, as on POSIX).
inline constexpr std::uint16_t kPollPeerClosed = 4;
// Found only: both directions ended (POLLHUP; on Windows, where WSAPoll's POLLHUP is the peer's
// end alone, a socket that Shutdown ended both ways).
inline constexpr std::uint16_t kPollHangUp = 8;
inline constexpr std::uint16_t kPollError = 16;    // found only
inline constexpr std::uint16_t kPollInvalid = 32;  // found only: no open socket

struct PollEntry {
  SocketHandle socket = kInvalidSocket;
  std::uint16_t events = 0;
  std::uint16_t revents = 0;
};
// Waits until one of `entries` is ready, at most `timeout_ms` milliseconds (negative: no limit);
// sets every revents and gives how many entries are ready, 0 when the time ran out. On Windows
// every socket must be a socket of Winsock.
SocketResult<int> Poll(std::span<PollEntry> entries, int timeout_ms);

// Two connected stream sockets, each not inherited by child processes: a local socket pair on
// POSIX; on Windows, which has none, the two ends of a TCP connection on 127.0.0.1 with
// kNoDelay set.
SocketResult<std::pair<SocketHandle, SocketHandle>> SocketPair();

// The address in `text` (a C string) as inet_pton reads it: dotted-decimal IPv4, or IPv6.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const char* text);
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(const char* text);
// The text of a 4-byte (IPv4) or 16-byte (IPv6) address as inet_ntop writes it; "" for another
// length.
std::string FormatIP(base::ByteView ip);

// The addresses for a stream socket that `host` (a name or a numeric address; nullptr for the
// local host's) and `service` (a port number or a service name; nullptr for port 0) resolve
// to, in the resolver's order; `family` kUnspecified takes IPv4 and IPv6. The error's text is the
// resolver's (gai_strerror's).
base::Result<std::vector<SocketAddress>> ResolveStream(const char* host, const char* service, SocketFamily family);

// The machine's host name as the system gives it, or the failed call's base::SystemError.
base::Result<std::string> HostName();

// An address of one of the machine's network interfaces.
struct InterfaceAddress {
  SocketAddress address;  // IPv4 or IPv6, port 0
  int prefix_length = 0;  // of its network
};
// The IPv4 and IPv6 addresses of the machine's interfaces, in the order the system lists them
// (getifaddrs; GetAdaptersAddresses), or the failed call's base::SystemError.
base::Result<std::vector<InterfaceAddress>> InterfaceAddresses();

}  // namespace base::os
