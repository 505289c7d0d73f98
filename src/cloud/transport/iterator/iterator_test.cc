/*
 * Checks paging against a scripted listing: FakeList serves a fixed list of pages through the
 * three callbacks, records the size and token of each fetch, and takes items out as a client
 * would. The tests compare those records with the items and errors that come out, covering empty
 * pages, a failing fetch and the replaceable constructor.
 */
#include "cloud/transport/iterator/iterator.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace cloud::transport::iterator {
namespace {

// A listing served page by page, as a client's fetch would get it.
struct Page {
  std::vector<std::string> items;
  std::string next_token{};
  base::Error err{};  // the fetch fails after appending `items`
};

class FakeList {
 public:
  explicit FakeList(std::vector<Page> pages) : pages_(std::move(pages)) {
    // The callbacks capture this, so a FakeList must stay where it was constructed.
    std::tie(info, next) = NewPageInfo(
        [this](int size, std::string_view token) -> base::Result<std::string> {
          fetches.push_back({size, std::string(token)});
          // A fetch beyond the scripted pages makes at() throw, so an unexpected extra fetch
          // cannot go unnoticed.
          const Page& p = pages_.at(served_++);
          buf_.insert(buf_.end(), p.items.begin(), p.items.end());
          if (p.err) return base::Fail(p.err);
          return p.next_token;
        },
        [this] { return buf_.size(); }, [this] { buf_.clear(); });
  }

  // The client's item-wise step.
  base::Error Next(std::string& item) {
    if (base::Error err = next()) return err;
    item = buf_.front();
    buf_.erase(buf_.begin());
    return {};
  }

  // Every item until the iteration ends, and the error that ended it.
  std::pair<std::vector<std::string>, base::Error> Drain() {
    std::vector<std::string> items;
    for (std::string item;;) {
      base::Error err = Next(item);
      if (err) return {items, err};
      items.push_back(item);
    }
  }

  std::shared_ptr<PageInfo> info;
  NextFunc next;
  std::vector<std::pair<int, std::string>> fetches;

 private:
  std::vector<Page> pages_;
  std::size_t served_ = 0;
  std::vector<std::string> buf_;
};

using Fetches = std::vector<std::pair<int, std::string>>;
using Items = std::vector<std::string>;

// The single page has no items and no next token, so the first call ends the iteration; the second
// returns the kept error without another fetch.
TEST(PageInfo, EmptyListingFetchesOnce) {
  FakeList list({Page{}});
  list.info->MaxSize = 50;
  std::string item;
  EXPECT_TRUE(base::Is(list.Next(item), kIterationDone));
  EXPECT_TRUE(base::Is(list.Next(item), kIterationDone));
  EXPECT_EQ(list.fetches, (Fetches{{50, ""}}));
  EXPECT_EQ(list.info->Token, "");
}

TEST(PageInfo, EmptyPagesWithATokenAreFetchedThrough) {
  FakeList list({{{}, "t1"}, {{}, "t2"}, {{"a", "b"}, "t3"}, {{"c"}, ""}});
  // One call makes three fetches, with tokens "", "t1" and "t2", and stops at the page holding a
  // and b, leaving "t3" for later.
  EXPECT_FALSE(list.next());
  EXPECT_EQ(list.info->Remaining(), 2u);
  EXPECT_EQ(list.info->Token, "t3");
  EXPECT_EQ(list.fetches, (Fetches{{0, ""}, {0, "t1"}, {0, "t2"}}));

  auto [items, err] = list.Drain();
  EXPECT_EQ(items, (Items{"a", "b", "c"}));
  EXPECT_TRUE(base::Is(err, kIterationDone));
  // Items a and b come from the buffer, the fourth fetch brings c with an empty token, and the end
  // is then reported without a fifth.
  EXPECT_EQ(list.fetches.size(), 4u);
  EXPECT_TRUE(base::Is(list.next(), kIterationDone));
  EXPECT_EQ(list.fetches.size(), 4u);
}

// The second fetch appends b and c and then fails, so both are dropped and the token stays "t1"
// instead of moving to "t2". The page with d is never requested, because the kept error is
// returned first.
TEST(PageInfo, FailingFetchDropsItsItemsAndRepeatsItsError) {
  static constexpr base::Sentinel kBackend{"backend unavailable"};
  FakeList list({{{"a"}, "t1"}, {{"b", "c"}, "t2", kBackend}, {{"d"}, ""}});
  auto [items, err] = list.Drain();
  EXPECT_EQ(items, Items{"a"});
  EXPECT_TRUE(base::Is(err, kBackend));
  EXPECT_EQ(list.info->Remaining(), 0u);
  EXPECT_EQ(list.info->Token, "t1");
  EXPECT_TRUE(base::Is(list.next(), kBackend));
  EXPECT_EQ(list.fetches.size(), 2u);
}

TEST(PageInfo, NewPageInfoCanBeReplaced) {
  int made = 0;
  {
    ScopedNewPageInfo replaced([&](FetchFunc fetch, BufLenFunc len, TakeBufFunc take) {
      ++made;
      // Calls newPageInfo directly, since NewPageInfo would come back to this replacement without
      // end.
      return newPageInfo(std::move(fetch), std::move(len), std::move(take));
    });
    FakeList list({Page{}});
    EXPECT_EQ(made, 1);
  }
  FakeList list({Page{}});
  // The count stays at 1 because leaving the block restored the previous, empty replacement.
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace cloud::transport::iterator
