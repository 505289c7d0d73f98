// Test and benchmark support for showing what a record costs in allocations: a count of every
// allocation the process makes (operator new and OpenSSL's, once CountOpenSslAllocations has
// run at the top of main), and an in-memory pipe whose two ends are connections that allocate
// nothing once made.
//
// Linked only into executables of their own (the allocation test and the record benchmark),
// since it replaces the global operator new. Single-threaded use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cloud/transport/ssa/netconn/netconn.h"

namespace cloud::transport::ssa::record::testing {

// Allocations so far.
std::uint64_t Allocations();
// Routes OpenSSL's allocations through the counter; false when OpenSSL has allocated already.
// REQUIRES: called first thing in main.
bool CountOpenSslAllocations();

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
