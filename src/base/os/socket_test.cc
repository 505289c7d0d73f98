/*
 * Runs the socket calls against the real system: connected pairs, TCP over loopback, address text,
 * the resolver and the host's interfaces. The small holders own the descriptors and close them
 * when a test returns early. A SocketError is true when there is an error, so EXPECT_FALSE around
 * a call means that it must succeed. For calls that return a result, value_or supplies a fallback
 * that usually fails the comparison, so an error shows as a failed check. A few waits have no time
 * limit, and there a broken wake-up shows as a hang.
 */
#include "base/os/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testutil/cpu_time.h"

namespace base::os {
namespace {

// Closes the socket it holds when it goes.
class HeldSocket {
 public:
  explicit HeldSocket(SocketHandle s = kInvalidSocket) : s_(s) {}
  explicit HeldSocket(const SocketResult<SocketHandle>& s) : s_(s.value_or(kInvalidSocket)) {
    // The message is built only when the check fails, which is also the only case where error()
    // may be called.
    EXPECT_TRUE(s.has_value()) << s.error().ToError().message();
  }
  // Leaves the source with no socket, so that only one of the two closes it.
  HeldSocket(HeldSocket&& other) noexcept : s_(std::exchange(other.s_, kInvalidSocket)) {}
  ~HeldSocket() { Close(); }
  HeldSocket& operator=(HeldSocket&&) = delete;
  SocketHandle get() const { return s_; }
  void Close() {
    if (s_ != kInvalidSocket) {
      EXPECT_FALSE(CloseSocket(s_));
    }
    // Forgetting the handle makes a second Close, or the destructor after it, do nothing. The
    // system may have given the same number to another socket by then.
    s_ = kInvalidSocket;
  }

 private:
  SocketHandle s_;
};

// Leaves both pointers null if no pair could be made. A constructor cannot use the ASSERT macros,
// so tests check the two pointers before using them.
struct HeldPair {
  HeldPair() {
    auto p = SocketPair();
    EXPECT_TRUE(p.has_value()) << p.error().ToError().message();
    if (p) {
      a = std::make_unique<HeldSocket>(p->first);
      b = std::make_unique<HeldSocket>(p->second);
    }
  }
  // Held by pointer because a HeldSocket cannot be assigned to once it is constructed.
  std::unique_ptr<HeldSocket> a, b;
};

std::string RecvText(SocketHandle s, std::size_t n) {
  std::string out(n, '\0');
  // One read only: it returns what has arrived, up to n bytes, and does not wait for n. An empty
  // string means the end of the stream, or an error that the check below has already recorded.
  auto got = Recv(s, std::span(reinterpret_cast<std::uint8_t*>(out.data()), n));
  EXPECT_TRUE(got.has_value());
  out.resize(got.value_or(0));
  return out;
}

// A listening TCP socket on 127.0.0.1 and the address it took.
HeldSocket ListenOnLoopbackForSocketTest(SocketAddress& at) {
  HeldSocket l(OpenSocket(SocketFamily::kIPv4, SocketType::kStream));
  // Port 0 lets the system pick a free port, so tests running at the same time do not collide. The
  // chosen port is known only after Bind, and LocalAddress reads it back.
  EXPECT_FALSE(Bind(l.get(), SocketAddress::LoopbackIPv4(0)));
  EXPECT_FALSE(Listen(l.get(), 4));
  at = LocalAddress(l.get()).value_or(SocketAddress());
  return l;
}

TEST(SocketTest, PairCarriesBytesBothWaysUntilAWriteSideEnds) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  EXPECT_EQ(Send(p.a->get(), base::AsBytes("ping")).value_or(0), 4u);
  // Asks for 16 bytes and gets the 4 that are there.
  EXPECT_EQ(RecvText(p.b->get(), 16), "ping");
  EXPECT_EQ(Send(p.b->get(), base::AsBytes("pong")).value_or(0), 4u);
  EXPECT_EQ(RecvText(p.a->get(), 16), "pong");
  // Ends only the sending of this end; it can still receive.
  EXPECT_FALSE(Shutdown(p.a->get(), ShutdownHow::kWrite));
  EXPECT_EQ(RecvText(p.b->get(), 16), "");  // the end of the stream
  // The other direction still works.
  EXPECT_EQ(Send(p.b->get(), base::AsBytes("late")).value_or(0), 4u);
  EXPECT_EQ(RecvText(p.a->get(), 16), "late");
}

TEST(SocketTest, ReadsThatMustNotWaitFindNothingOrPeek) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  ASSERT_FALSE(EnableDontWait(p.b->get()));
  std::uint8_t buf[8];
  // Nothing has been sent yet, so a read that may not wait has to report kWouldBlock rather than
  // 0, which would mean the end of the stream.
  auto none = Recv(p.b->get(), buf, kDontWait);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(SocketErrc::kWouldBlock)) << none.error().ToError().message();

  ASSERT_EQ(Send(p.a->get(), base::AsBytes("abc")).value_or(0), 3u);
  PollEntry e{p.b->get(), kPollIn, 0};
  ASSERT_EQ(Poll(std::span(&e, 1), 10000).value_or(-1), 1);
  EXPECT_NE(e.revents & kPollIn, 0);
  // Peeks first: the count is 3, and the same 3 bytes must come again from the plain read.
  EXPECT_EQ(Recv(p.b->get(), buf, kDontWait | kPeek).value_or(0), 3u);
  EXPECT_EQ(Recv(p.b->get(), buf, kDontWait).value_or(0), 3u);  // the peeked bytes are still there
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
}

TEST(SocketTest, PollWaitsForDataAndSeesThePeersEnd) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  PollEntry e[2] = {{p.b->get(), kPollIn, 0}, {p.a->get(), kPollOut, 0}};
  // A timeout of 0 looks once and returns. The result counts ready entries, so it is 1 of the 2
  // here.
  ASSERT_EQ(Poll(e, 0).value_or(-1), 1);  // nothing to read yet, room to write
  EXPECT_EQ(e[0].revents, 0);
  EXPECT_NE(e[1].revents & kPollOut, 0);

  // The peer's end is seen without reading the data before it.
  ASSERT_EQ(Send(p.a->get(), base::AsBytes("x")).value_or(0), 1u);
  p.a->Close();
  // Asks for the peer's end alone, without kPollIn, so the unread byte by itself would not wake
  // this wait.
  PollEntry closed{p.b->get(), kPollPeerClosed, 0};
  ASSERT_EQ(Poll(std::span(&closed, 1), 10000).value_or(-1), 1);
  EXPECT_NE(closed.revents & kPollPeerClosed, 0);
  // Closing does not discard what was sent before it.
  EXPECT_EQ(RecvText(p.b->get(), 4), "x");
}

// A peer that has ended only its sending still takes bytes: its writer waits for room without
// spinning (Winsock reports the peer's end on every WSAPoll), is not told that the connection
// has ended both ways, and goes on once the peer reads.
TEST(SocketTest, AWriterWaitsForRoomAfterThePeerEndedItsSending) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  const SocketHandle writing = p.a->get();
  ASSERT_FALSE(EnableDontWait(writing));
  // The peer stops sending but keeps reading, so only one direction of the connection ends.
  ASSERT_FALSE(Shutdown(p.b->get(), ShutdownHow::kWrite));
  // The end of a stream counts as readable, and the read that follows takes it as 0 bytes.
  PollEntry end{writing, kPollIn, 0};
  ASSERT_EQ(Poll(std::span(&end, 1), 10000).value_or(-1), 1);
  std::uint8_t byte;
  // Falls back to 1, since an error must not pass for the 0 that marks the end.
  ASSERT_EQ(Recv(writing, std::span(&byte, 1), kDontWait).value_or(1), 0u);  // the peer's end
  PollEntry room{writing, kPollOut, 0};
  ASSERT_EQ(Poll(std::span(&room, 1), 10000).value_or(-1), 1);
  EXPECT_NE(room.revents & kPollOut, 0);
  // A hang-up means that both directions have ended, and this one still carries data.
  EXPECT_EQ(room.revents & kPollHangUp, 0);

  // Sends until the socket would block, then waits for room and tries again, as a connection's
  // writer does.
  constexpr std::size_t kTotal = 32 << 20;  // more than both ends' buffers hold
  std::atomic<std::size_t> sent{0};
  std::atomic<int> blocked{0}, woken{0};  // the writer's waits for room: begun, and ended
  std::atomic<bool> hung_up{false};       // a wait found the connection ended both ways
  std::thread writer([&] {
    // However it ends, the reader below meets the end of the stream.
    struct EndsItsSending {
      SocketHandle s;
      // An ASSERT in the lambda only returns from the lambda. This destructor runs then too, so
      // the reading loop does not wait for bytes that never come.
      ~EndsItsSending() { (void)Shutdown(s, ShutdownHow::kWrite); }
    } ends{writing};
    const std::vector<std::uint8_t> chunk(64 << 10, 'w');
    while (sent.load() < kTotal) {
      // Sends may be partial, so the last piece is cut to what is left and the total comes out at
      // exactly kTotal.
      const std::size_t size = std::min(chunk.size(), kTotal - sent.load());
      const auto n = Send(writing, base::ByteView(chunk).first(size), kDontWait);
      if (n) {
        sent += *n;
        continue;
      }
      ASSERT_TRUE(n.error().Is(SocketErrc::kWouldBlock)) << n.error().ToError().message();
      // Counted before the wait begins, so the main thread can see that the buffers are full while
      // the writer is about to sleep.
      ++blocked;
      PollEntry e{writing, kPollOut, 0};
      // Has no time limit: only the main thread's later reads make room.
      ASSERT_EQ(Poll(std::span(&e, 1), -1).value_or(-1), 1);
      ++woken;
      if ((e.revents & kPollHangUp) != 0) hung_up = true;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Gives the writer up to ten seconds to fill the buffers while nobody reads.
  while (blocked.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int woken_before = woken.load();
  const base::Duration cpu_before = testutil::ProcessCpuTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Nothing has been read so far, so a writer that had sent it all would never have had to wait.
  EXPECT_LT(sent.load(), kTotal);
  // A wait that returned at once without room would raise this count over and over during the half
  // second.
  EXPECT_LE(woken.load() - woken_before, 2);
  // A thread spinning through the 500 ms sleep would use about that much processor time, so half
  // of it separates waiting from spinning.
  EXPECT_LT(testutil::ProcessCpuTime() - cpu_before, std::chrono::milliseconds(250));

  std::vector<std::uint8_t> buf(1 << 20);
  std::size_t received = 0;
  // Reading makes the room the writer waits for. The loop ends at the writer's shutdown, or on an
  // error, which the byte count below would then show.
  for (;;) {
    const auto n = Recv(p.b->get(), buf);
    if (!n || *n == 0) break;
    received += *n;
  }
  // Joined first, so the counters below are final.
  writer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(sent.load(), kTotal);
  EXPECT_FALSE(hung_up.load());
}

// A writer that waits for room after the peer ended its sending hears of the peer's close
// (a reset, where the connection is TCP) rather than waiting on.
TEST(SocketTest, AWriterWaitingForRoomSeesThePeerGo) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  const SocketHandle writing = p.a->get();
  ASSERT_FALSE(EnableDontWait(writing));
  ASSERT_FALSE(Shutdown(p.b->get(), ShutdownHow::kWrite));
  const std::vector<std::uint8_t> chunk(64 << 10, 'w');
  // The peer never reads, so the buffers fill and the first send that would block ends the loop.
  while (Send(writing, chunk, kDontWait)) {
  }
  (void)SetOption(p.b->get(), SocketOption::kLingerSeconds, 0);
  // The writer's data is still unread when this end goes away.
  p.b->Close();
  PollEntry room{writing, kPollOut, 0};
  ASSERT_EQ(Poll(std::span(&room, 1), 10000).value_or(-1), 1);
  // Which event reports the close differs between kinds of connection, so one of the three is
  // enough.
  EXPECT_NE(room.revents & (kPollOut | kPollError | kPollHangUp), 0);
  // Even if the wait reported room to write, the send itself must fail.
  EXPECT_FALSE(Send(writing, chunk, kDontWait).has_value());
}

// What a connection's Close relies on: a shutdown of both directions ends the read and the wait
// of another thread on that socket, with its peer still there.
TEST(SocketTest, ShutdownOfBothSidesWakesABlockedRecvAndPoll) {
  // One pair is for the blocked read and the other for the blocked poll, so that each wake-up is
  // tested by itself.
  HeldPair p, q;
  ASSERT_TRUE(p.a && p.b && q.a && q.b);
  std::thread reader([s = p.a->get()] {
    std::uint8_t buf[4];
    const auto r = Recv(s, buf);
    // Either an error or the end of the stream will do; what matters is that the call returns.
    EXPECT_TRUE(!r.has_value() || *r == 0);
  });
  std::thread waiter([s = q.a->get()] {
    PollEntry e{s, kPollIn, 0};
    // Without a time limit, only the shutdown can end this wait. Were it to fail, the join below
    // would hang.
    EXPECT_EQ(Poll(std::span(&e, 1), -1).value_or(-1), 1);
  });
  // Whether or not the two have begun to wait, they end.
  EXPECT_FALSE(Shutdown(p.a->get(), ShutdownHow::kBoth));
  EXPECT_FALSE(Shutdown(q.a->get(), ShutdownHow::kBoth));
  reader.join();
  waiter.join();
}

TEST(SocketTest, ListenerAcceptsAndBothEndsNameEachOther) {
  SocketAddress at;
  HeldSocket l = ListenOnLoopbackForSocketTest(at);
  ASSERT_EQ(at.family(), SocketFamily::kIPv4);
  // A real port has replaced the 0 that was bound.
  ASSERT_NE(at.port(), 0);
  EXPECT_EQ(at.String(), "127.0.0.1:" + std::to_string(at.port()));
  EXPECT_EQ(at.Host(), "127.0.0.1");
  EXPECT_EQ(at.IP(), base::Bytes({127, 0, 0, 1}));

  HeldSocket c(OpenSocket(SocketFamily::kIPv4, SocketType::kStream));
  // Works on one thread because the system completes the connection into the listener's backlog
  // before Accept is called.
  ASSERT_FALSE(Connect(c.get(), at));
  HeldSocket s(Accept(l.get()));
  EXPECT_EQ(PeerAddress(c.get()).value_or(SocketAddress()).String(), at.String());
  // The address that the accepted side sees as its peer is the one the client holds as its own.
  EXPECT_EQ(PeerAddress(s.get()).value_or(SocketAddress()).String(),
            LocalAddress(c.get()).value_or(SocketAddress()).String());
  EXPECT_EQ(FamilyOf(s.get()).value_or(SocketFamily::kUnspecified), SocketFamily::kIPv4);
  EXPECT_EQ(TypeOf(s.get()).value_or(SocketType::kOther), SocketType::kStream);

  HeldSocket udp(OpenSocket(SocketFamily::kIPv4, SocketType::kDatagram));
  EXPECT_EQ(TypeOf(udp.get()).value_or(SocketType::kOther), SocketType::kDatagram);
}

TEST(SocketTest, AConnectionToAClosedPortIsRefusedWithTheSystemsError) {
  SocketAddress at;
  // The listener is gone at once but its address is kept, which gives a port where nothing
  // listens.
  ListenOnLoopbackForSocketTest(at).Close();
  HeldSocket c(OpenSocket(SocketFamily::kIPv4, SocketType::kStream));
  const SocketError err = Connect(c.get(), at);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(SocketErrc::kConnectionRefused));
  // Of must give the same native code as the system did, so that errors made either way compare
  // equal.
  EXPECT_EQ(err.code(), SocketError::Of(SocketErrc::kConnectionRefused).code());
  const base::Error e = err.ToError();
  EXPECT_FALSE(e.message().empty());
  // The error must still carry the system's number inside, not just its text.
  ASSERT_NE(base::As<base::SystemError>(e), nullptr);
  EXPECT_EQ(base::As<base::SystemError>(e)->errno_value, ECONNREFUSED);
}

TEST(SocketTest, ASendToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
  HeldPair p;
  ASSERT_TRUE(p.a && p.b);
  // If Send let SIGPIPE through, the test program would be ended here instead of seeing an error.
  p.b->Close();
  SocketError failed;
  // A TCP pair may take the first write before it learns of the reset.
  for (int i = 0; i < 100 && !failed; ++i) {
    auto r = Send(p.a->get(), base::AsBytes("data"));
    if (!r) failed = r.error();
    // Waits only while sends still succeed, so the loop lasts about a second at most: 100 tries of
    // 10 ms.
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(failed);
}

TEST(SocketTest, OptionsReadBackAsSet) {
  HeldSocket s(OpenSocket(SocketFamily::kIPv4, SocketType::kStream));
  ASSERT_FALSE(SetOption(s.get(), SocketOption::kNoDelay, 1));
  // Any non-zero value means on, so the check does not insist on 1.
  EXPECT_NE(GetOption(s.get(), SocketOption::kNoDelay).value_or(0), 0);
  ASSERT_FALSE(SetOption(s.get(), SocketOption::kLingerSeconds, 0));
  // Falls back to -2 because both 0 and -1 are real answers: lingering for 0 seconds, and not
  // lingering.
  EXPECT_EQ(GetOption(s.get(), SocketOption::kLingerSeconds).value_or(-2), 0);
  ASSERT_FALSE(SetOption(s.get(), SocketOption::kLingerSeconds, -1));
  EXPECT_EQ(GetOption(s.get(), SocketOption::kLingerSeconds).value_or(-2), -1);
  ASSERT_FALSE(SetOption(s.get(), SocketOption::kReceiveBuffer, 1 << 16));
  // At least, not equal: Linux doubles the requested size for its own bookkeeping, so 65536 reads
  // back as 131072.
  EXPECT_GE(GetOption(s.get(), SocketOption::kReceiveBuffer).value_or(0), 1 << 16);
  EXPECT_FALSE(SetOption(s.get(), SocketOption::kReuseAddress, 1));
}

TEST(SocketTest, ParsesAndFormatsAddressesAsInetPtonAndInetNtop) {
  // Text marked v4 or v6 must parse as that family alone and format back to the same characters,
  // so valid entries have to be written in the form that inet_ntop produces.
  struct Case {
    const char* text;
    bool v4, v6;
  };
  for (const Case& c : {Case{"127.0.0.1", true, false}, Case{"0.0.0.0", true, false},
                        Case{"255.255.255.255", true, false}, Case{"::1", false, true}, Case{"::", false, true},
                        Case{"2001:db8::8:800:200c:417a", false, true}, Case{"::ffff:192.0.2.1", false, true},
                        Case{"1.2.3", false, false}, Case{"256.1.1.1", false, false},
                        Case{"1.2.3.4 ", false, false}, Case{"2001:db8:::1", false, false},
                        Case{"[::1]", false, false}, Case{"", false, false}}) {
    // Names the text in a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.text);
    const auto v4 = ParseIPv4(c.text);
    const auto v6 = ParseIPv6(c.text);
    EXPECT_EQ(v4.has_value(), c.v4);
    EXPECT_EQ(v6.has_value(), c.v6);
    if (v4) {
      EXPECT_EQ(FormatIP(*v4), c.text);
    }
    if (v6) {
      EXPECT_EQ(FormatIP(*v6), c.text);
    }
  }
  EXPECT_EQ(ParseIPv4("192.0.2.10"), (std::array<std::uint8_t, 4>{192, 0, 2, 10}));
  // The longest run of zero groups shrinks to "::", and leading zeros within a group are dropped,
  // so 0db8 prints as db8.
  EXPECT_EQ(FormatIP(base::Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:db8::1");
  // Three bytes fit neither family.
  EXPECT_EQ(FormatIP(base::Bytes{1, 2, 3}), "");
}

TEST(SocketTest, AddressesOfEachFamily) {
  // The port stays out of Host and IP and shows only in String, after the brackets.
  const SocketAddress v6 = SocketAddress::IPv6(*ParseIPv6("::1"), 443);
  EXPECT_EQ(v6.family(), SocketFamily::kIPv6);
  EXPECT_EQ(v6.String(), "[::1]:443");
  EXPECT_EQ(v6.Host(), "::1");
  EXPECT_EQ(v6.IP().size(), 16u);
  EXPECT_EQ(SocketAddress::IPv4({192, 0, 2, 1}, 80).String(), "192.0.2.1:80");

  const std::optional<SocketAddress> local = SocketAddress::Local("/run/peer.sock");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->family(), SocketFamily::kLocal);
  EXPECT_EQ(local->String(), "/run/peer.sock");
  // A local address has no port, so 0 stands for none.
  EXPECT_EQ(local->port(), 0);
  EXPECT_FALSE(SocketAddress::Local(""));
  // Longer than sun_path, so it is refused rather than cut to some other path.
  EXPECT_FALSE(SocketAddress::Local(std::string(200, 'p')));

  // An address that was never filled must answer its accessors with empty values.
  const SocketAddress none;
  EXPECT_EQ(none.family(), SocketFamily::kUnspecified);
  EXPECT_EQ(none.String(), "");
  EXPECT_TRUE(none.IP().empty());
}

TEST(SocketTest, ResolvesNumericAndLocalNamesAndGivesTheResolversError) {
  auto v4 = ResolveStream("127.0.0.1", "8081", SocketFamily::kUnspecified);
  ASSERT_TRUE(v4) << v4.error().message();
  ASSERT_FALSE(v4->empty());
  EXPECT_EQ(v4->front().String(), "127.0.0.1:8081");

  // A null service asks for no port, and the address comes back with port 0.
  auto v6 = ResolveStream("::1", nullptr, SocketFamily::kIPv6);
  ASSERT_TRUE(v6) << v6.error().message();
  ASSERT_FALSE(v6->empty());
  EXPECT_EQ(v6->front().String(), "[::1]:0");

  // Asking for IPv4 keeps ::1 out of the answer, so the first entry can be compared exactly.
  auto localhost = ResolveStream("localhost", "80", SocketFamily::kIPv4);
  ASSERT_TRUE(localhost) << localhost.error().message();
  ASSERT_FALSE(localhost->empty());
  EXPECT_EQ(localhost->front().String(), "127.0.0.1:80");

  // The service name is looked up in the local services list: no query leaves the machine.
  auto refused = ResolveStream("127.0.0.1", "no-such-service-here", SocketFamily::kUnspecified);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message().empty());
}

TEST(SocketTest, TheHostsNameAndItsLoopbackInterface) {
  const base::Result<std::string> name = HostName();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_FALSE(name->empty());

  const auto interfaces = InterfaceAddresses();
  ASSERT_TRUE(interfaces) << interfaces.error().message();
  bool loopback = false;
  for (const InterfaceAddress& i : *interfaces) {
    EXPECT_TRUE(i.address.family() == SocketFamily::kIPv4 || i.address.family() == SocketFamily::kIPv6);
    // A prefix cannot have more bits than its family's address.
    EXPECT_LE(i.prefix_length, i.address.family() == SocketFamily::kIPv4 ? 32 : 128);
    if (i.address.Host() == "127.0.0.1") loopback = i.prefix_length == 8;
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace base::os
