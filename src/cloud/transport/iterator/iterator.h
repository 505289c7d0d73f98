// The paging state behind the list iterators of the cloud clients. A client fetches one page at
// a time into a buffer of its own; PageInfo turns that into item-by-item iteration: its next
// function makes sure an item is buffered, fetching further pages while the buffer is empty and
// the service has more, and reports the end with kIterationDone. An error, the end included, is
// kept and returned by every later call.
//
//   auto [info, next] = iterator::NewPageInfo(fetch, [this] { return items_.size(); },
//                                             [this] { items_.clear(); });
//   base::Error Next(Item& item) {
//     if (base::Error err = next_()) return err;
//     item = std::move(items_.front());
//     items_.erase(items_.begin());
//     return {};
//   }
//
// A PageInfo and its next function belong to one iterator and are used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace cloud::transport::iterator {

// The end of the items. Compare with base::Is, not by text.
inline constexpr base::Sentinel kIterationDone{"no more items in iterator"};

// Fetches one page of at most `page_size` items (0 lets the service choose) starting at
// `page_token` ("" for the first page), appends its items to the client's buffer and gives the
// token of the next page ("" after the last one).
using FetchFunc = std::function<base::Result<std::string>(int page_size, std::string_view page_token)>;
// The number of items in the client's buffer.
using BufLenFunc = std::function<std::size_t()>;
// Takes every item out of the client's buffer, leaving it empty.
using TakeBufFunc = std::function<void()>;
// Makes sure at least one item is buffered: the empty error, or the error that ends iteration.
using NextFunc = std::function<base::Error()>;

class PageInfo {
 public:
  // The token of the next fetch: "" at first, and again once the last page has been fetched.
  std::string Token;
  // The page size passed to each fetch.
  int MaxSize = 0;

  // The number of items in the client's buffer.
  std::size_t Remaining() const { return bufLen_(); }

 private:
  friend std::pair<std::shared_ptr<PageInfo>, NextFunc> newPageInfo(FetchFunc, BufLenFunc, TakeBufFunc);
  PageInfo(FetchFunc fetch, BufLenFunc bufLen, TakeBufFunc takeBuf)
      : fetch_(std::move(fetch)), bufLen_(std::move(bufLen)), takeBuf_(std::move(takeBuf)) {}
  base::Error next();
  // Fetches one page; a failed fetch's items are dropped and the token stays. A page whose next
  // token is the one it was fetched with fails with "iterator: the next page token %q is the one
  // the page was fetched with", since following it would never end.
  base::Error fill(int size);

  base::Error err_;  // kept for good once met, kIterationDone included
  bool atEnd_ = false;  // the service has no further pages
  FetchFunc fetch_;
  BufLenFunc bufLen_;
  TakeBufFunc takeBuf_;
  bool nextCalled_ = false;  // item-by-item iteration has been used
};

// A new PageInfo over the client's operations, and its next function (which shares it).
std::pair<std::shared_ptr<PageInfo>, NextFunc> newPageInfo(FetchFunc fetch, BufLenFunc bufLen, TakeBufFunc takeBuf);

// What clients call: newPageInfo, unless a ScopedNewPageInfo replaces it.
std::pair<std::shared_ptr<PageInfo>, NextFunc> NewPageInfo(FetchFunc fetch, BufLenFunc bufLen, TakeBufFunc takeBuf);

// Test seam: replaces what NewPageInfo calls while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order.
class ScopedNewPageInfo {
 public:
  using Func = std::function<std::pair<std::shared_ptr<PageInfo>, NextFunc>(FetchFunc, BufLenFunc, TakeBufFunc)>;
  explicit ScopedNewPageInfo(Func f);
  ~ScopedNewPageInfo();
  ScopedNewPageInfo(const ScopedNewPageInfo&) = delete;
  ScopedNewPageInfo& operator=(const ScopedNewPageInfo&) = delete;

 private:
  Func previous_;
};

}  // namespace cloud::transport::iterator
