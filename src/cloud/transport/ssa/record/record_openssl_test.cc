// The record connection against OpenSSL's TLS 1.3: a client and a server handshake over a
// socket pair, then the client's socket carries a record connection keyed with the client's
// logged traffic secrets while the server goes on as an OpenSSL endpoint.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "cloud/transport/ssa/netconn/netconn.h"
#include "cloud/transport/ssa/record/record.h"
#include "cloud/transport/ssa/testing/legacy/tls_peer.h"

namespace cloud::transport::ssa::record {
namespace {

namespace tls = testing::legacy;

const testing::LocalCa& Ca() {
  static const testing::LocalCa* ca = new testing::LocalCa(testing::MakeLocalCa());
  return *ca;
}

class RecordOpensslTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Ca().ca_pem.empty()) << "openssl could not make the local CA";
    session_ = tls::HandshakeOverSocketpair(Ca(), GetParam());
    ASSERT_TRUE(session_);
    ASSERT_EQ(session_->suite, GetParam());
    RecordConnParams params;
    params.NetConn = netconn::NewSocketConn(session_->client_fd);
    params.Ciphersuite = static_cast<::ssa::proto::Ciphersuite>(GetParam());
    params.TLSVersion = ::ssa::proto::TLS1_3;
    params.InTrafficSecret = session_->secrets.server;
    params.OutTrafficSecret = session_->secrets.client;
    auto conn = NewConn(std::move(params));
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    conn_ = std::move(*conn);
  }

  void TearDown() override {
    // Ends whatever the server still waits for, so its thread returns.
    if (conn_) std::ignore = conn_->Close();
    if (server_.joinable()) server_.join();
  }

  SSL* server() { return session_->server.get(); }

  // Reads exactly `n` bytes; handshake records (the server's tickets) read as 0 bytes.
  std::string ReadExactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      netconn::IoResult r = conn_->Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + got, n - got));
      EXPECT_FALSE(r.err) << r.err.message() << " after " << got << " of " << n << " bytes";
      if (r.err) break;
      got += r.n;
    }
    out.resize(got);
    return out;
  }

  void Write(const std::string& data) {
    netconn::IoResult r = conn_->Write(base::AsBytes(data));
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.n, data.size());
  }

  std::unique_ptr<tls::SocketpairSession> session_;
  std::unique_ptr<netconn::Conn> conn_;
  std::thread server_;
};

std::string Pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 61);
  return s;
}

TEST_P(RecordOpensslTest, ApplicationDataOfEverySizeFlowsBothWays) {
  const std::size_t sizes[] = {0, 1, 16384, 16385, 262145};
  server_ = std::thread([this, &sizes] {
    for (std::size_t size : sizes) {
      base::Bytes got;
      // An empty record carries nothing: the byte written after it comes first.
      if (!tls::ReadExactly(server(), size == 0 ? 1 : size, got)) return;
      std::string expected = size == 0 ? "!" : Pattern(size, 'A');
      EXPECT_TRUE(base::AsString(got) == expected) << size;
      if (size > 0 && !tls::WriteAll(server(), base::AsBytes(Pattern(size, 'a')))) return;
    }
  });
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    if (size == 0) {
      netconn::IoResult r = conn_->Write({});
      EXPECT_FALSE(r.err);
      EXPECT_EQ(r.n, 0u);
      Write("!");
      continue;
    }
    Write(Pattern(size, 'A'));
    EXPECT_TRUE(ReadExactly(size) == Pattern(size, 'a'));
  }
}

TEST_P(RecordOpensslTest, RequestedKeyUpdateIsAnsweredAndBothDirectionsKeepWorking) {
  server_ = std::thread([this] {
    ASSERT_EQ(SSL_key_update(server(), SSL_KEY_UPDATE_REQUESTED), 1);
    ASSERT_TRUE(tls::WriteAll(server(), base::AsBytes(std::string_view("after the server's update"))));
    base::Bytes got;
    ASSERT_TRUE(tls::ReadExactly(server(), 25, got));
    EXPECT_EQ(base::AsString(got), "after the client's update");
    // A second round on the new keys both ways.
    ASSERT_TRUE(tls::WriteAll(server(), base::AsBytes(std::string_view("again"))));
    ASSERT_TRUE(tls::ReadExactly(server(), 5, got));
    EXPECT_EQ(base::AsString(got), "AGAIN");
  });
  EXPECT_EQ(ReadExactly(25), "after the server's update");
  Write("after the client's update");
  EXPECT_EQ(ReadExactly(5), "again");
  Write("AGAIN");
}

TEST_P(RecordOpensslTest, CloseNotifyEndsReadingWithItsError) {
  ASSERT_EQ(SSL_shutdown(server()), 0);  // sent; the answer is not awaited
  std::uint8_t buf[64];
  netconn::IoResult r;
  for (int records = 0; records < 4 && !r.err; ++records) r = conn_->Read(buf);  // the tickets, then the alert
  EXPECT_EQ(r.err.message(), "received a close notify alert");
  EXPECT_EQ(r.n, 0u);
}

INSTANTIATE_TEST_SUITE_P(Suites, RecordOpensslTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0   ? "Aes128GcmSha256"
                                              : info.param == 1 ? "Aes256GcmSha384"
                                                                : "Chacha20Poly1305Sha256");
                         });

}  // namespace
}  // namespace cloud::transport::ssa::record
