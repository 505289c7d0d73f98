#include "rpc/core/writer_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor/executor.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "base/strings.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

// The writing end of a socket pair as the list's frame writer; the test reads the other end.
class SocketFrameWriter final : public FrameWriter {
 public:
  explicit SocketFrameWriter(base::os::SocketHandle fd) : fd_(fd) {}
  base::Error Write(base::ByteView frame) override {
    while (!frame.empty()) {
      const base::os::SocketResult<std::size_t> n = base::os::Send(fd_, frame);
      if (!n) return base::Error("write: " + std::to_string(n.error().code()));
      frame = frame.subspan(*n);
    }
    return {};
  }

 private:
  base::os::SocketHandle fd_;
};

class WriterListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fds = base::os::SocketPair();
    ASSERT_TRUE(fds.has_value());
    write_fd_ = fds->first;
    read_fd_ = fds->second;
    list_ = std::make_unique<WriterList>(std::make_shared<SocketFrameWriter>(write_fd_));
  }
  void TearDown() override {
    list_.reset();
    (void)base::os::CloseSocket(write_fd_);
    (void)base::os::CloseSocket(read_fd_);
  }

  // Reads exactly `n` bytes from the socket.
  std::string ReadSocket(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const base::os::SocketResult<std::size_t> r =
          base::os::Recv(read_fd_, std::span(reinterpret_cast<std::uint8_t*>(out.data()) + got, n - got));
      if (!r || *r == 0) {
        ADD_FAILURE() << "socket read ended after " << got << " of " << n << " bytes";
        break;
      }
      got += *r;
    }
    out.resize(got);
    return out;
  }

  // Waits (without time) until the list holds `n` tickets.
  void AwaitQueued(std::size_t n) {
    while (list_->Queued() != n) std::this_thread::yield();
  }

  static Frame FrameOf(const std::string& text) { return Frame(std::make_shared<const base::Bytes>(base::ToBytes(text))); }
  // A frame far larger than the socket's buffer: its write blocks until the test reads.
  static std::string LargeText(char fill) { return std::string(4 << 20, fill); }

  base::os::SocketHandle write_fd_ = base::os::kInvalidSocket;
  base::os::SocketHandle read_fd_ = base::os::kInvalidSocket;
  std::unique_ptr<WriterList> list_;
};

TEST_F(WriterListTest, FramesLeaveInQueueOrderAndASkippedFrameNever) {
  const std::string a = LargeText('a');
  base::Error a_err, b_err, c_err;
  std::thread writer_a([&] { a_err = list_->Write(base::Background(), FrameOf(a), nullptr); });
  // A's write has begun once its first bytes arrive; the batch then blocks on the full socket.
  std::string got = ReadSocket(1);
  base::Signal b_timeout;
  std::thread writer_b([&] { b_err = list_->Write(base::Background(), FrameOf("B-frame"), &b_timeout); });
  AwaitQueued(2);
  std::thread writer_c([&] { c_err = list_->Write(base::Background(), FrameOf("C-frame"), nullptr); });
  AwaitQueued(3);
  b_timeout.Close();
  writer_b.join();
  EXPECT_TRUE(base::Is(b_err, kErrTimeoutWaitingToWrite)) << b_err.message();

  got += ReadSocket(a.size() - 1 + std::string("C-frame").size());
  writer_a.join();
  writer_c.join();
  EXPECT_TRUE(a_err.ok()) << a_err.message();
  EXPECT_TRUE(c_err.ok()) << c_err.message();
  EXPECT_EQ(got, a + "C-frame");
  EXPECT_EQ(list_->Queued(), 0u);
}

TEST_F(WriterListTest, GivingUpMidWriteStillSendsTheWholeFrame) {
  const std::string text = LargeText('x');
  auto bytes = std::make_shared<const base::Bytes>(base::ToBytes(text));
  std::weak_ptr<const base::Bytes> bytes_ref = bytes;
  base::Signal timeout;
  base::Error err;
  std::thread writer([&] { err = list_->Write(base::Background(), Frame(std::move(bytes)), &timeout); });
  std::string got = ReadSocket(1);
  timeout.Close();
  writer.join();
  EXPECT_TRUE(base::Is(err, kErrTimeoutWhileWriting)) << err.message();
  // The batch keeps the bytes alive until it has written them all.
  EXPECT_FALSE(bytes_ref.expired());
  got += ReadSocket(text.size() - 1);
  EXPECT_EQ(got, text);
}

TEST_F(WriterListTest, EmptyFramesAndEndedWaitsWriteNothing) {
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Signal closed;
  closed.Close();
  struct Case {
    const char* name;
    base::ContextPtr ctx;
    Frame frame;
    const base::Signal* timeout;
    bool want_timeout;
  };
  const Case cases[] = {
      {"empty frame", base::Background(), Frame(), nullptr, false},
      {"context done", cancelled, FrameOf("never"), nullptr, true},
      {"time-out already closed", base::Background(), FrameOf("never"), &closed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Error err = list_->Write(c.ctx, c.frame, c.timeout);
    EXPECT_EQ(base::Is(err, kErrTimeoutWaitingToWrite), c.want_timeout) << err.message();
    EXPECT_EQ(c.want_timeout, !err.ok());
    EXPECT_EQ(list_->Queued(), 0u);
  }
  // Nothing of the above reached the socket: the next frame is the first to arrive.
  ASSERT_TRUE(list_->Write(base::Background(), FrameOf("next"), nullptr).ok());
  EXPECT_EQ(ReadSocket(4), "next");
}

// Records the frames it is given; fails those that begin with "bad".
class RecordingFrameWriter final : public FrameWriter {
 public:
  base::Error Write(base::ByteView frame) override {
    std::lock_guard lock(mu_);
    frames_.emplace_back(base::AsString(frame));
    if (frames_.back().starts_with("bad")) return base::Error("refused");
    return {};
  }
  std::vector<std::string> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;
};

TEST(WriterList, WriteErrorGoesToItsOwnWriterAndLaterFramesStillGo) {
  auto out = std::make_shared<RecordingFrameWriter>();
  WriterList list(out);
  EXPECT_EQ(list.Write(base::Background(), Frame(std::make_shared<const base::Bytes>(base::ToBytes("bad one"))), nullptr)
                .message(),
            "refused");
  EXPECT_TRUE(list.Write(base::Background(), Frame(std::make_shared<const base::Bytes>(base::ToBytes("good"))), nullptr)
                  .ok());
  EXPECT_EQ(out->Frames(), (std::vector<std::string>{"bad one", "good"}));
}

TEST(WriterList, ConcurrentWritersNeverInterleaveAndKeepTheirOwnOrder) {
  auto out = std::make_shared<RecordingFrameWriter>();
  WriterList list(out);
  constexpr int kWriters = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&list, w] {
      for (int i = 0; i < kFrames; ++i) {
        const std::string text = std::to_string(w) + ":" + std::to_string(i);
        // Every fourth frame is queued without waiting.
        Frame frame(std::make_shared<const base::Bytes>(base::ToBytes(text)));
        if (i % 4 == 3) {
          list.EnqueueWrite(std::move(frame));
        } else {
          EXPECT_TRUE(list.Write(base::Background(), std::move(frame), nullptr).ok());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // The last frames may have been queued without waiting: a final write follows them all.
  ASSERT_TRUE(list.Write(base::Background(), Frame(std::make_shared<const base::Bytes>(base::ToBytes("end"))), nullptr)
                  .ok());
  const std::vector<std::string> frames = out->Frames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kWriters * kFrames + 1));
  std::vector<int> next(kWriters, 0);
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    const std::size_t colon = frames[k].find(':');
    ASSERT_NE(colon, std::string::npos) << frames[k];
    const int w = std::stoi(frames[k].substr(0, colon));
    EXPECT_EQ(frames[k].substr(colon + 1), std::to_string(next[w]++));
  }
  EXPECT_EQ(frames.back(), "end");
}

// Takes a set number of bytes from each TryWrite (all, a few or none) on the caller's thread,
// after running `during_try` when given; Write takes the rest, after running `before_write` when
// given. Keeps the bytes in order.
class TakingFrameWriter final : public FrameWriter {
 public:
  explicit TakingFrameWriter(std::size_t take, std::function<void()> during_try = nullptr,
                             std::function<void()> before_write = nullptr)
      : take_(take), during_try_(std::move(during_try)), before_write_(std::move(before_write)) {}
  std::size_t TryWrite(base::ByteView frame) override {
    if (during_try_) during_try_();
    std::lock_guard lock(mu_);
    const std::size_t n = std::min(take_, frame.size());
    bytes_ += base::AsString(frame.first(n));
    if (n > 0) try_threads_.push_back(std::this_thread::get_id());
    return n;
  }
  base::Error Write(base::ByteView frame) override {
    if (before_write_) before_write_();
    std::lock_guard lock(mu_);
    ++writes_;
    bytes_ += base::AsString(frame);
    return {};
  }
  std::string Bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  std::vector<std::thread::id> TryThreads() {
    std::lock_guard lock(mu_);
    return try_threads_;
  }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  void Abandon(const base::Error&) override {
    std::lock_guard lock(mu_);
    ++abandons_;
  }
  int Abandons() {
    std::lock_guard lock(mu_);
    return abandons_;
  }

 private:
  const std::size_t take_;
  const std::function<void()> during_try_;
  const std::function<void()> before_write_;
  std::mutex mu_;
  std::string bytes_;
  std::vector<std::thread::id> try_threads_;
  int writes_ = 0;
  int abandons_ = 0;
};

Frame TextFrame(const std::string& text) { return Frame(std::make_shared<const base::Bytes>(base::ToBytes(text))); }

TEST(WriterList, AFrameTheSocketTakesAtOnceIsWrittenOnTheCallersThread) {
  auto out = std::make_shared<TakingFrameWriter>(SIZE_MAX);
  WriterList list(out);
  ASSERT_TRUE(list.Write(base::Background(), TextFrame("first"), nullptr).ok());
  ASSERT_TRUE(list.Write(base::Background(), TextFrame("second"), nullptr).ok());
  EXPECT_EQ(out->Bytes(), "firstsecond");
  EXPECT_EQ(out->TryThreads(), (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  EXPECT_EQ(out->Writes(), 0);
  EXPECT_EQ(list.Queued(), 0u);
}

TEST(WriterList, AFrameBegunByItsCallerIsFinishedWholeAfterTheCallerGivesUp) {
  base::Signal timeout;
  base::Signal gaveUp;
  // The caller's time-out ends its wait while the first bytes go, before the batch takes over;
  // the batch writes the rest only once the caller has returned (a batch that finished first
  // would leave the caller nothing to give up on).
  auto out = std::make_shared<TakingFrameWriter>(3, [&] { timeout.Close(); }, [&] { gaveUp.Wait(); });
  WriterList list(out);
  const base::Error err = list.Write(base::Background(), TextFrame("partial frame"), &timeout);
  gaveUp.Close();
  EXPECT_TRUE(base::Is(err, kErrTimeoutWhileWriting)) << err.message();
  // Queued behind the rest of the first frame (a time-out that is still open this time).
  base::Signal open;
  ASSERT_TRUE(list.Write(base::Background(), TextFrame("next"), &open).ok());
  EXPECT_EQ(out->Bytes(), "partial framenext");
}

// A batch that cannot be started (no thread): the frames it would have written fail with the
// resource status, nothing more of them is written, the destination is abandoned once, and the
// list takes frames again.
TEST(WriterList, FramesWithoutAThreadForTheirBatchFailAndAbandonTheDestination) {
  struct Case {
    const char* name;
    std::size_t take;  // what each of the socket's TryWrites takes
    bool enqueueOnly;
    bool queueBehind;  // a second writer queues behind the first frame while it goes out
    std::string written;
  };
  const Case cases[] = {
      {"frame queued without waiting", SIZE_MAX, true, false, ""},
      {"frame the socket takes in part", 3, false, false, "par"},
      {"frame queued behind one written whole", SIZE_MAX, false, true, "partial frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterList* listp = nullptr;
    std::thread behind;
    base::Error behindErr;
    auto queueBehind = [&, queued = false]() mutable {
      if (!c.queueBehind || std::exchange(queued, true)) return;
      behind = std::thread([&] { behindErr = listp->Write(base::Background(), TextFrame("behind"), nullptr); });
      while (listp->Queued() != 2) std::this_thread::yield();
    };
    auto out = std::make_shared<TakingFrameWriter>(c.take, queueBehind);
    WriterList list(out);
    listp = &list;
    base::RefuseThreadStartsForTest(1);
    base::Error err;
    if (c.enqueueOnly) {
      list.EnqueueWrite(TextFrame("partial frame"));
    } else {
      err = list.Write(base::Background(), TextFrame("partial frame"), nullptr);
    }
    if (behind.joinable()) behind.join();
    base::RefuseThreadStartsForTest(0);
    const base::Error& failed = c.queueBehind ? behindErr : err;
    if (!c.enqueueOnly) {
      auto [st, found] = base::status::FromError(failed);
      ASSERT_TRUE(found) << failed.message();
      EXPECT_EQ(st.code(), rpcstatus::kEarlyRejected);
      EXPECT_EQ(st.message(),
                "rpc: no thread for a connection's frame writer: cannot start a thread: Resource temporarily unavailable");
    }
    if (c.queueBehind) {
      EXPECT_TRUE(err.ok()) << err.message();
    }
    EXPECT_EQ(out->Abandons(), 1);
    EXPECT_EQ(list.Queued(), 0u);
    EXPECT_EQ(out->Bytes(), c.written);
    ASSERT_TRUE(list.Write(base::Background(), TextFrame("next"), nullptr).ok());
    EXPECT_EQ(out->Bytes(), c.written + "next");
  }
}

// Takes all, part or none of successive TryWrites, in turn; keeps the bytes in order.
class MixedFrameWriter final : public FrameWriter {
 public:
  std::size_t TryWrite(base::ByteView frame) override {
    std::lock_guard lock(mu_);
    const std::size_t n = std::array<std::size_t, 3>{frame.size(), frame.size() / 2, 0}[turn_++ % 3];
    bytes_ += base::AsString(frame.first(n));
    return n;
  }
  base::Error Write(base::ByteView frame) override {
    std::lock_guard lock(mu_);
    bytes_ += base::AsString(frame);
    return {};
  }
  std::string Bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::size_t turn_ = 0;
  std::string bytes_;
};

TEST(WriterList, FramesWrittenInPartOnTheCallersThreadNeverInterleave) {
  auto out = std::make_shared<MixedFrameWriter>();
  WriterList list(out);
  constexpr int kWriters = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&list, w] {
      for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(list.Write(base::Background(), TextFrame(std::to_string(w) + ":" + std::to_string(i) + ";"), nullptr)
                        .ok());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::vector<int> next(kWriters, 0);
  int frames = 0;
  const std::string bytes = out->Bytes();
  for (const std::string_view view : base::Split(bytes, ';')) {
    if (view.empty()) continue;
    const std::string frame(view);
    const std::size_t colon = frame.find(':');
    ASSERT_NE(colon, std::string::npos) << frame;
    const int w = std::stoi(frame.substr(0, colon));
    ASSERT_TRUE(w >= 0 && w < kWriters) << frame;
    EXPECT_EQ(frame.substr(colon + 1), std::to_string(next[w]++));
    ++frames;
  }
  EXPECT_EQ(frames, kWriters * kFrames);
}

}  // namespace
}  // namespace rpc
