/*
 * Checks the upload options through their public factories and ProcessMediaOptions, never through
 * the concrete classes. One test covers the rounding of chunk sizes at its boundaries; the other
 * covers the defaults, the order of application and the content-type flag.
 */
#include "cloud/transport/halvaneapi/media.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace cloud::transport::halvaneapi {
namespace {

TEST(MediaOptions, ChunkSizesRoundUpToWholeChunks) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Pairs of requested and resulting size. One byte past a chunk (262145) takes a second whole
  // chunk, while negative sizes round towards zero and are not rejected.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {1, 262'144},           {262'144, 262'144}, {262'145, 524'288}, {0, 0},
      {-1, 0},                {-262'144, -262'144},
      // Too large to round up: the largest whole number of chunks, never a negative size.
      {kMax, kMax / 262'144 * 262'144},
  };
  for (const auto& [size, want] : cases) {
    const std::vector<MediaOptionPtr> opts = {ChunkSize(size)};
    EXPECT_EQ(ProcessMediaOptions(opts).ChunkSize, want) << size;
  }
}

TEST(MediaOptions, DefaultsAndOptionsInOrder) {
  const MediaOptions none = ProcessMediaOptions({});
  EXPECT_EQ(none.ChunkSize, 16 * 1024 * 1024);
  EXPECT_EQ(none.ContentType, "");
  EXPECT_FALSE(none.ForceEmptyContentType);

  // ContentType("") follows a real type to show that it both clears the text and raises the flag.
  // ChunkSize(0) must replace the 16 MiB default, so an explicit zero stays distinct from no
  // option.
  const std::vector<MediaOptionPtr> opts = {
      ContentType("text/plain"), ContentType(""), ChunkRetryDeadline(std::chrono::seconds(32)),
      ChunkTransferTimeout(std::chrono::milliseconds(1500)), ChunkSize(0)};
  const MediaOptions o = ProcessMediaOptions(opts);
  EXPECT_EQ(o.ContentType, "");
  EXPECT_TRUE(o.ForceEmptyContentType);
  EXPECT_EQ(o.ChunkRetryDeadline, std::chrono::seconds(32));
  EXPECT_EQ(o.ChunkTransferTimeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.ChunkSize, 0);

  // A later content type does not undo a forced empty one.
  const std::vector<MediaOptionPtr> again = {ContentType(""), ContentType("image/png")};
  const MediaOptions later = ProcessMediaOptions(again);
  EXPECT_EQ(later.ContentType, "image/png");
  EXPECT_TRUE(later.ForceEmptyContentType);
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
