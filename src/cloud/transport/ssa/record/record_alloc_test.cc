// Records cost no allocation once a connection is warm: every allocation of the process, OpenSSL's
// included, is counted across many 16 KiB records written by one record connection and read by
// another over an in-memory pipe. An executable of its own, since it replaces operator new.
#include <gtest/gtest.h>

#include "cloud/transport/ssa/record/record.h"
#include "base/testutil/alloc_counter.h"
#include "cloud/transport/ssa/record/testing/memory_pipe.h"

namespace cloud::transport::ssa::record {
namespace {

bool counting_openssl = false;

std::unique_ptr<netconn::Conn> Connect(std::unique_ptr<netconn::Conn> transport, const base::Bytes& in,
                                       const base::Bytes& out, ::ssa::proto::Ciphersuite suite) {
  RecordConnParams params;
  params.NetConn = std::move(transport);
  params.Ciphersuite = suite;
  params.TLSVersion = ::ssa::proto::TLS1_3;
  params.InTrafficSecret = in;
  params.OutTrafficSecret = out;
  auto conn = NewConn(std::move(params));
  EXPECT_TRUE(conn.has_value()) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

TEST(RecordAllocationTest, WritingAndReadingRecordsAllocatesNothingAfterWarmUp) {
  ASSERT_TRUE(counting_openssl) << "OpenSSL allocated before main: its allocations would go uncounted";
  for (auto suite : {::ssa::proto::AES_128_GCM_SHA256, ::ssa::proto::AES_256_GCM_SHA384,
                     ::ssa::proto::CHACHA20_POLY1305_SHA256}) {
    SCOPED_TRACE(suite);
    std::size_t secret_size = suite == ::ssa::proto::AES_256_GCM_SHA384 ? 48 : 32;
    base::Bytes a(secret_size, 1), b(secret_size, 2);
    testing::MemoryPipe pipe(1 << 20);
    auto writer = Connect(pipe.WriteEnd(), b, a, suite);
    auto reader = Connect(pipe.ReadEnd(), a, b, suite);
    ASSERT_TRUE(writer && reader);
    base::Bytes data(16384, 0x61), got(16384);
    bool ok = true;
    auto round = [&](std::size_t size) {
      netconn::IoResult w = writer->Write(base::ByteView(data).first(size));
      netconn::IoResult r = reader->Read(got);
      ok = ok && !w.err && !r.err && w.n == size && r.n == size;
    };
    for (int i = 0; i < 4; ++i) round(16384);
    std::uint64_t before = base::testutil::Allocations();
    for (int i = 0; i < 200; ++i) round(i % 10 == 0 ? 1000 : 16384);
    std::uint64_t allocated = base::testutil::Allocations() - before;
    EXPECT_TRUE(ok);
    EXPECT_EQ(allocated, 0u);
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::record

int main(int argc, char** argv) {
  cloud::transport::ssa::record::counting_openssl = base::testutil::CountOpenSslAllocations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
