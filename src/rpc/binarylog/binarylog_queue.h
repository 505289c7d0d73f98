// The call binary log's queue: records built on the calls' threads wait here, within a byte
// budget, for the one writer thread that hands them to the binary log.
//
// Records cycle through being built (uncharged), queued, being written and a free list kept for
// reuse (last in, first out); the budget counts the charge (buffer capacity + 104 bytes) of every
// record queued, being written or free. Cached records are sacrificed before a new record is
// dropped. A record that never reaches the binary log (no room in the budget, or a write that
// failed) is counted in "rpc-binary-log-entries-dropped" and named in a WARNING with its cause:
// at most once a second, and at once when a write succeeds after a failed one, when the queue is
// flushed and when it goes away. The queue's mutex is never held while a record is built or
// written. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/rate/drop_report.h"

namespace rpc {

// One queued record.
struct logEntry {
  std::uint64_t traceID = 0;
  std::uint64_t callID = 0;
  base::TimePoint ts;
  // The serialised record; its capacity is kept for reuse.
  base::Bytes buf;
};

class logQueue {
 public:
  // Headroom below which no record is built.
  static constexpr std::int64_t kMinHeadroom = 11264;
  // The buffer capacity of a new record.
  static constexpr std::size_t kInitialBuffer = 10240;
  // What a record costs beyond its buffer's capacity.
  static constexpr std::int64_t kRecordOverhead = 104;
  // How long a flush waits for each of the writer's hand-off and reply.
  static constexpr std::chrono::seconds kFlushWait{2};
  // How often at most the drops are reported: as often as the trace sink reports its own, so that
  // a disk that refuses both shows up alike in the log, and rarely enough not to flood it.
  static constexpr std::chrono::seconds kDropReportInterval{1};

  // Writes one record into the binary log; an error means the record is lost.
  using WriteFunc = std::function<base::Error(const logEntry&)>;
  using FillFunc = std::function<base::Error(logEntry&)>;

  // Starts the writer thread ("binlog-writer"), which hands each record to `write`.
  logQueue(std::int64_t bytesMax, WriteFunc write, std::shared_ptr<const base::Clock> clock = base::RealClock());
  // Stops the writer thread after its current batch, then names the drops not yet named (the
  // process-wide queue is never destroyed).
  ~logQueue();
  logQueue(const logQueue&) = delete;
  logQueue& operator=(const logQueue&) = delete;

  // Queues one record built by `fill`. A record that the budget cannot hold is dropped and
  // counted; a fill error goes to binaryLogErr and queues nothing.
  void Log(const FillFunc& fill);

  // Waits until the writer has written everything queued before the call, each of its two waits
  // (the hand-off and the reply) bounded by kFlushWait: past one, a WARNING and no more waiting.
  // Then names the drops not yet named. On the writer's own thread it returns at once.
  void Flush();

  std::int64_t BytesUsedForTest() const;
  std::size_t FreeCountForTest() const;

 private:
  struct FlushRequest {
    bool done = false;
  };
  static std::int64_t Charge(const logEntry& e) {
    return static_cast<std::int64_t>(e.buf.capacity()) + kRecordOverhead;
  }
  std::int64_t HeadroomLocked() const { return bytesMax_ - bytesUsed_; }
  // Discards free records from the end until the headroom reaches `need` or none is left.
  void DiscardFreeLocked(std::int64_t need);
  void PutFreeIfFitsLocked(std::unique_ptr<logEntry> e);
  // Flush's wait for the writer, with its bounds and warnings.
  void FlushWriter();
  // Counts one record that does not reach the binary log, to be named by a WARNING "rpc: binary
  // log dropped <n> entries: <cause>", n being the drops since the last such line and the cause the
  // latest's: at once when kDropReportInterval has passed since the last, else when it ends.
  // REQUIRES: mu_ not held.
  void CountDrop(std::string_view cause);
  void Wake();
  void Run();

  const WriteFunc write_;
  const std::shared_ptr<const base::Clock> clock_;

  mutable std::mutex mu_;  // guards the budget and the two lists
  const std::int64_t bytesMax_;
  std::int64_t bytesUsed_ = 0;
  std::vector<std::unique_ptr<logEntry>> queue_;
  std::vector<std::unique_ptr<logEntry>> free_;

  std::mutex hand_mu_;  // guards the hand-off state below
  std::condition_variable hand_cv_;
  bool idle_ = false;
  bool wake_ = false;
  bool stop_ = false;
  std::shared_ptr<FlushRequest> request_;

  base::rate::DropReport drop_report_;  // names what is pending when the queue goes away

  std::thread thread_;
  std::thread::id writer_id_;
};

}  // namespace rpc
