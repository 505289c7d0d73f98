// Sinks of the product log: where its lines go.
//
// A Sink takes whole lines. StdoutSink writes each at once to standard output; MemoryBuffer
// keeps everything in memory; BufferedWriter gathers writes in a fixed buffer and passes them
// to the sink under it when the buffer fills or on Flush. None of these locks: the product log
// serialises its writes, and the tool reads a MemoryBuffer from the thread that logs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace offline::common::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes` or says why not.
  virtual base::Error Write(std::string_view bytes) = 0;
};

// Standard output, flushed after every write so that lines keep their order with the console.
class StdoutSink final : public Sink {
 public:
  base::Error Write(std::string_view bytes) override;
};

// A growable in-memory buffer.
class MemoryBuffer final : public Sink {
 public:
  base::Error Write(std::string_view bytes) override;
  // Everything written so far.
  std::string_view Contents() const { return data_; }

 private:
  std::string data_;
};

// Gathers writes in a buffer of `capacity` bytes in front of another sink. After the sink under
// it fails once, every later Write and Flush returns that error.
class BufferedWriter final : public Sink {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  // REQUIRES: `under` outlives this writer.
  explicit BufferedWriter(Sink& under, std::size_t capacity = kDefaultCapacity);

  base::Error Write(std::string_view bytes) override;
  // Passes everything buffered to the sink under it.
  base::Error Flush();
  // Bytes waiting in the buffer.
  std::size_t Buffered() const { return pending_.size(); }

 private:
  Sink& under_;
  std::size_t capacity_;
  std::string pending_;
  base::Error failed_;  // the first error of the sink under it, sticky
};

}  // namespace offline::common::log
