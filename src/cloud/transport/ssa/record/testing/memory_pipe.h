// Test and benchmark support for showing what a record costs in allocations: an in-memory pipe
// whose two ends are connections that allocate nothing once made (the count itself is
// base/testutil/alloc_counter.h). Single-threaded use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cloud/transport/ssa/netconn/netconn.h"

namespace cloud::transport::ssa::record::testing {

// Bytes written to one end are read from the other; reads of an empty pipe are base::kErrEOF.
class MemoryPipe {
 public:
  explicit MemoryPipe(std::size_t capacity);
  ~MemoryPipe();
  // The writing and the reading end; the pipe must outlive both.
  std::unique_ptr<netconn::Conn> WriteEnd();
  std::unique_ptr<netconn::Conn> ReadEnd();

 private:
  class End;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t capacity_;
  std::size_t head_ = 0, tail_ = 0;  // unread bytes lie in [head_, tail_)
};

}  // namespace cloud::transport::ssa::record::testing
