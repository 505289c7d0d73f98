/*
 * Checks the buffer pools, and the message records built on them, through the calls their users
 * make. Pool state shows from outside in a few ways: a reused buffer by its address, a kept one by
 * its reference count, a dropped one by a log line or an expired weak pointer. The pools outlive
 * each test, so a test that depends on a class's content first brings that class into a known
 * state.
 */
#include "rpc/core/bufpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/testutil/log_capture.h"
#include "rpc/wire/message.h"

namespace rpc {
namespace {

TEST(BufPool, SizesComeFromTheirClassOrBypassThePools) {
  struct Case {
    std::size_t n;
    std::size_t capacity;
  };
  // The sizes sit on both sides of a class edge: 1024 still fits class 0, while 1025 needs class 1
  // and so gets 2048 bytes of capacity.
  const Case cases[] = {
      {0, 0},
      {1, 1024},
      {1024, 1024},
      {1025, 2048},
      {4096, 4096},
      {4097, 8192},
      {kLargestPooledBuffer, kLargestPooledBuffer},
      {kLargestPooledBuffer + 1, kLargestPooledBuffer + 1},
  };
  for (const Case& c : cases) {
    BufferPtr buf = bufalloc(c.n);
    EXPECT_EQ(buf->size(), c.n) << c.n;
    EXPECT_EQ(buf->capacity(), c.capacity) << c.n;
    buffree(buf);
    EXPECT_EQ(buf, nullptr);
  }
}

TEST(BufPool, AFreedBufferIsReusedUnlessSomeoneStillHoldsIt) {
  BufferPtr first = bufalloc(3000);
  // Kept only for comparison; after buffree the pool decides what becomes of the buffer.
  const Buffer* address = first.get();
  buffree(first);
  BufferPtr again = bufalloc(4000);  // same 4 KiB class
  EXPECT_EQ(again.get(), address);

  // A buffer the writer still shares is not handed to anyone else.
  BufferPtr writer_share = again;
  buffree(again);
  BufferPtr other = bufalloc(4000);
  EXPECT_NE(other.get(), address);
  // A count of 1 shows that buffree left no reference in the pool; otherwise a later bufalloc
  // could hand out bytes still being written.
  EXPECT_EQ(writer_share.use_count(), 1);

  // Buffers outside the classes are freed, not kept.
  for (std::size_t n : {std::size_t{0}, kLargestPooledBuffer + 1}) {
    BufferPtr odd = bufalloc(n);
    // The weak pointer doesn't keep the buffer alive, so it expires only if no pool took a
    // reference.
    std::weak_ptr<Buffer> watch = odd;
    buffree(odd);
    EXPECT_TRUE(watch.expired()) << n;
  }
}

TEST(BufPool, AnUndersizedPooledBufferIsDroppedWithABugLine) {
  // Drain class 1 (2 KiB) so that the planted buffer is the one found.
  std::vector<BufferPtr> drained;
  // The vector holds the buffers until the test ends, so that none returns to the class meanwhile.
  for (int i = 0; i < 128; ++i) drained.push_back(bufalloc(2048));
  internal::bufpoolPutForTest(1, std::make_shared<Buffer>(100));
  base::testutil::LogCapture logs;
  // 1500 lies between 1024 and 2048, so the search goes to class 1, where the 100-byte buffer
  // waits.
  BufferPtr buf = bufalloc(1500);
  EXPECT_EQ(buf->capacity(), 2048u);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("BUG: found buf size 100 in buffer cache for size 2048"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0][0], 'E');
}

TEST(BufPool, ResizeKeepsTheBytesAcrossABufferChange) {
  BufferPtr buf = bufalloc(10);
  std::fill(buf->data(), buf->data() + 10, 0xAB);
  // Ten bytes came with a capacity of 1024, so 5000 forces a move to an 8 KiB buffer and a copy of
  // the old bytes.
  bufresize(buf, 5000);
  ASSERT_EQ(buf->size(), 5000u);
  EXPECT_TRUE(std::all_of(buf->data(), buf->data() + 10, [](std::uint8_t b) { return b == 0xAB; }));
  BufferPtr shared = buf;
  // 100 bytes would fit in place; only the second holder makes a new buffer necessary.
  bufresize(buf, 100);  // shrinking a shared buffer must not change what the other holder sees
  EXPECT_EQ(shared->size(), 5000u);
  EXPECT_EQ(buf->size(), 100u);
  EXPECT_EQ(buf->data()[9], 0xAB);
}

TEST(BufPool, ThreadsShareThePoolsWithoutSharingABuffer) {
  // Each thread stamps the buffers it holds; a buffer handed to two holders at once would show
  // another thread's stamp.
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &clashes] {
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 1024 to 1024 + 97 * 39 = 4807, so the threads compete in the four classes
        // from 1 KiB to 8 KiB.
        MessagePtr m = msgalloc(1024 + 97 * (i % 40));
        std::fill(m->buf->data(), m->buf->data() + m->buf->size(), static_cast<std::uint8_t>(t));
        // Gives another thread the chance to write between the stamp and its check.
        std::this_thread::yield();
        if (std::any_of(m->buf->data(), m->buf->data() + m->buf->size(),
                        [t](std::uint8_t b) { return b != static_cast<std::uint8_t>(t); })) {
          ++clashes;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

TEST(MessagePool, ARecordComesBackZeroed) {
  MessagePtr m = msgalloc(100);
  ASSERT_NE(m->buf, nullptr);
  EXPECT_EQ(m->buf->size(), 100u);
  m->signed_ = true;
  m->hd.PayLen = 7;
  m->logged = {1, 2};
  message* address = m.get();
  msgfree(m);
  EXPECT_EQ(m, nullptr);
  // Size 0 gives a record without any buffer, unlike bufalloc(0), which returns a buffer of no
  // capacity.
  MessagePtr again = msgalloc(0);
  EXPECT_EQ(again.get(), address);
  EXPECT_EQ(again->buf, nullptr);
  EXPECT_FALSE(again->signed_);
  EXPECT_EQ(again->hd.PayLen, 0);
  EXPECT_TRUE(again->logged.empty());
  EXPECT_EQ(again->String().substr(0, 8), "message(");
  EXPECT_NE(again->String().find("{buf(nil),zbuf(nil),hdr(nil),pay(nil),tok(nil),checksum=false"), std::string::npos)
      << again->String();
}

}  // namespace
}  // namespace rpc
