// Socket connections over socket pairs and a loopback TCP connection.
#include "cloud/transport/ssa/netconn/netconn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/eof.h"
#include "base/os/socket.h"

namespace cloud::transport::ssa::netconn {
namespace {

struct Pair {
  std::unique_ptr<Conn> a, b;
  Pair() {
    const auto fds = base::os::SocketPair().value();
    a = NewSocketConn(fds.first);
    b = NewSocketConn(fds.second);
  }
};

TEST(SocketConnTest, LargeWriteArrivesWholeAndTheEndIsAnExplicitEof) {
  Pair p;
  std::string data(3 << 20, 'x');  // far beyond the socket's buffer
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::thread writer([&] {
    IoResult w = p.a->Write(base::AsBytes(data));
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.n, data.size());
    EXPECT_FALSE(p.a->Close());
  });
  std::string got;
  std::uint8_t buf[70000];
  IoResult r;
  while (!(r = p.b->Read(buf)).err) {
    EXPECT_GT(r.n, 0u);
    got.append(reinterpret_cast<char*>(buf), r.n);
  }
  writer.join();
  EXPECT_TRUE(base::Is(r.err, base::kErrEOF)) << r.err.message();
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(got == data);
}

TEST(SocketConnTest, PassedDeadlinesFailAtOnceAndClearedOnesWaitAgain) {
  Pair p;
  std::uint8_t buf[8];
  ASSERT_FALSE(p.b->SetReadDeadline(std::chrono::system_clock::now() - std::chrono::seconds(1)));
  IoResult r = p.b->Read(buf);
  EXPECT_TRUE(base::Is(r.err, kErrTimeout)) << r.err.message();
  // Data already there is read whatever the deadline.
  ASSERT_FALSE(p.a->Write(base::AsBytes(std::string_view("hi"))).err);
  r = p.b->Read(buf);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 2u);
  ASSERT_FALSE(p.b->SetDeadline(std::nullopt));
  std::thread later([&] { EXPECT_FALSE(p.a->Write(base::AsBytes(std::string_view("!"))).err); });
  r = p.b->Read(buf);
  later.join();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 1u);
}

// A read that got fewer bytes than it asked for has emptied the socket; the next one waits for
// more before it reads, and is still a read as any other.
TEST(SocketConnTest, AReadAfterOneThatEmptiedTheSocketWaitsAndEndsAsAnyRead) {
  Pair p;
  std::uint8_t buf[8];
  const auto write = [&](std::string_view s) { ASSERT_FALSE(p.a->Write(base::AsBytes(s)).err); };
  write("hi");
  ASSERT_EQ(p.b->Read(buf).n, 2u);
  std::thread later([&] { write("!"); });
  IoResult r = p.b->Read(buf);
  later.join();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 1u);
  // A passed deadline fails the wait, not a read that finds bytes.
  write("ok");
  ASSERT_FALSE(p.b->SetReadDeadline(std::chrono::system_clock::now() - std::chrono::seconds(1)));
  r = p.b->Read(buf);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 2u);
  EXPECT_TRUE(base::Is(p.b->Read(buf).err, kErrTimeout));
  ASSERT_FALSE(p.b->SetReadDeadline(std::nullopt));
  // Close ends the wait.
  write("x");
  ASSERT_EQ(p.b->Read(buf).n, 1u);
  std::thread reader([&] { r = p.b->Read(buf); });
  EXPECT_FALSE(p.b->Close());
  reader.join();
  EXPECT_TRUE(base::Is(r.err, kErrClosed)) << r.err.message();
}

TEST(SocketConnTest, CloseEndsABlockedReadAndRefusesLaterUse) {
  Pair p;
  IoResult blocked;
  std::thread reader([&] {
    std::uint8_t buf[8];
    blocked = p.b->Read(buf);
  });
  EXPECT_FALSE(p.b->Close());
  reader.join();
  EXPECT_TRUE(base::Is(blocked.err, kErrClosed)) << blocked.err.message();
  EXPECT_TRUE(base::Is(p.b->Write(base::AsBytes(std::string_view("x"))).err, kErrClosed));
  EXPECT_TRUE(base::Is(p.b->Close(), kErrClosed));
  // The peer sees the end, and its writes fail without a signal ending the process (on a TCP pair,
  // as on Windows, once the reset that answers its first write is back).
  std::uint8_t buf[8];
  EXPECT_TRUE(base::Is(p.a->Read(buf).err, base::kErrEOF));
  base::Error write_err;
  for (int i = 0; i < 100 && !write_err; ++i) {
    write_err = p.a->Write(base::AsBytes(std::string_view("x"))).err;
    if (!write_err) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(write_err);
}

TEST(SocketConnTest, TryWriteTakesWhatTheSocketTakesWithoutWaiting) {
  Pair p;
  EXPECT_EQ(p.a->TryWrite(base::AsBytes(std::string_view("hello"))), 5u);
  // Far beyond the socket's buffer: a prefix goes, and the call returns instead of waiting.
  std::string big(8 << 20, 'y');
  const std::size_t took = p.a->TryWrite(base::AsBytes(big));
  EXPECT_GT(took, 0u);
  EXPECT_LT(took, big.size());
  EXPECT_EQ(p.a->TryWrite(base::AsBytes(std::string_view("z"))), 0u);  // the buffer is full
  std::string got(5 + took, '\0');
  for (std::size_t n = 0; n < got.size();) {
    IoResult r = p.b->Read({reinterpret_cast<std::uint8_t*>(got.data()) + n, got.size() - n});
    ASSERT_FALSE(r.err) << r.err.message();
    n += r.n;
  }
  EXPECT_EQ(got, "hello" + big.substr(0, took));
  EXPECT_FALSE(p.a->Close());
  EXPECT_EQ(p.a->TryWrite(base::AsBytes(std::string_view("x"))), 0u);
}

TEST(SocketConnTest, AddressesOfALoopbackConnection) {
  namespace os = base::os;
  const os::SocketHandle listener = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value();
  ASSERT_FALSE(os::Bind(listener, os::SocketAddress::LoopbackIPv4(0)));
  ASSERT_FALSE(os::Listen(listener, 1));
  const os::SocketAddress addr = os::LocalAddress(listener).value();
  const os::SocketHandle fd = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value();
  ASSERT_FALSE(os::Connect(fd, addr));
  auto client = NewSocketConn(fd);
  auto server = NewSocketConn(os::Accept(listener).value());
  (void)os::CloseSocket(listener);
  std::string port = std::to_string(addr.port());
  EXPECT_EQ(client->RemoteAddr(), "127.0.0.1:" + port);
  EXPECT_EQ(server->LocalAddr(), "127.0.0.1:" + port);
  EXPECT_EQ(server->RemoteAddr(), client->LocalAddr());
  EXPECT_NE(client->LocalAddr(), client->RemoteAddr());
}

}  // namespace
}  // namespace cloud::transport::ssa::netconn
