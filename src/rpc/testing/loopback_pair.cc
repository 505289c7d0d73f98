#include "rpc/testing/loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace rpc::testing {

std::pair<int, int> LoopbackPair() {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
    if (l >= 0) ::close(l);
    return {-1, -1};
  }
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "loopback connect: " << std::strerror(errno);
    if (c >= 0) ::close(c);
    ::close(l);
    return {-1, -1};
  }
  const int s = ::accept(l, nullptr, nullptr);
  ::close(l);
  EXPECT_GE(s, 0) << "loopback accept: " << std::strerror(errno);
  return {c, s};
}

}  // namespace rpc::testing
