#include "cloud/testing/endless_fifo.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testutil/temp_dir.h"

namespace cloud::testing {
namespace {

// A FIFO made and dropped at once, before any reader came and most likely before its writer
// began to wait for one, still ends.
TEST(EndlessFifo, EndsBeforeItsWriterBeganToWait) {
  base::testutil::TempDir dir("fifo");
  for (int i = 0; i < 200; ++i) EndlessFifo fifo(dir.Path("fifo" + std::to_string(i)));
}

}  // namespace
}  // namespace cloud::testing
