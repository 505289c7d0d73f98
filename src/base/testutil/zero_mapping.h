// ZeroMapping: a large run of zero bytes that costs no memory, for tests that hand a writer a
// record of a gibibyte: a private anonymous read-only mapping, never written. On POSIX reading it
// maps the system's one zero page everywhere. Windows has no shared zero page: there each page
// read takes memory of its own while the mapping lives (under wine, whose mappings are the
// host's, it costs nothing). Test code; any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"

namespace base::testutil {

class ZeroMapping {
 public:
  // Maps `size` zero bytes; ok() tells whether the system gave them.
  explicit ZeroMapping(std::size_t size);
  ~ZeroMapping();
  ZeroMapping(const ZeroMapping&) = delete;
  ZeroMapping& operator=(const ZeroMapping&) = delete;

  bool ok() const { return data_ != nullptr; }
  base::ByteView View() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;  // null when the mapping failed
};

}  // namespace base::testutil
