// Sink: where a record-file writer hands its bytes, the output half of a file or of an
// in-memory byte string.
//
// A sink is used by one writer at a time; it needs no lock of its own.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/error.h"
#include "base/os/file.h"

namespace rpc::observability::records::recordio {

// What one write did: `n` bytes were taken, and `err` says why not all of them, if so.
struct WriteResult {
  std::size_t n = 0;
  base::Error err;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes bytes from the front of `bytes`: all of them, or fewer with an error.
  virtual WriteResult Write(base::ByteView bytes) = 0;
};

// An open file, not owned, written at its position until every byte is taken. It does not ask
// the file to persist its data.
class FileSink final : public Sink {
 public:
  explicit FileSink(const base::os::File& file) : file_(file) {}
  WriteResult Write(base::ByteView bytes) override;

 private:
  const base::os::File& file_;
};

// An in-memory byte string that every write appends to.
class MemorySink final : public Sink {
 public:
  WriteResult Write(base::ByteView bytes) override;
  const base::Bytes& Contents() const { return data_; }

 private:
  base::Bytes data_;
};

}  // namespace rpc::observability::records::recordio
