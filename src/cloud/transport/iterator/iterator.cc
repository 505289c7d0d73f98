/*
 * Drives item-by-item iteration over pages that a client fetches into its own buffer. The next
 * function loops over fill until the buffer holds something or the token runs out, and err_ makes
 * the first failure or the end final. NewPageInfo goes through a replaceable constructor kept in
 * one mutex-guarded global.
 */
#include "cloud/transport/iterator/iterator.h"

#include <mutex>

#include "base/format.h"

namespace cloud::transport::iterator {
namespace {

struct Constructor {
  std::mutex mu;
  ScopedNewPageInfo::Func replacement;  // guarded by mu; empty means newPageInfo
};

Constructor& Current() {
  static auto* c = new Constructor;
  return *c;
}

}  // namespace

base::Error PageInfo::next() {
  nextCalled_ = true;
  if (err_) return err_;
  while (bufLen_() == 0 && !atEnd_) {
    if (base::Error err = fill(MaxSize)) {
      err_ = err;
      return err;
    }
    // An empty token marks the last page, but that page may have brought items, so the end is
    // reported only once the buffer is empty too.
    if (Token.empty()) atEnd_ = true;
  }
  if (bufLen_() == 0) {
    err_ = kIterationDone;
    return err_;
  }
  return {};
}

base::Error PageInfo::fill(int size) {
  base::Result<std::string> token = fetch_(size, Token);
  if (!token) {
    // The fetch may have appended items before failing; dropping them keeps a partial page from
    // being counted as buffered.
    takeBuf_();
    return token.error();
  }
  // The same token again would fetch the same page for ever.
  if (!token->empty() && *token == Token) {
    takeBuf_();
    return base::Errorf("iterator: the next page token %q is the one the page was fetched with", *token);
  }
  Token = std::move(*token);
  return {};
}

std::pair<std::shared_ptr<PageInfo>, NextFunc> newPageInfo(FetchFunc fetch, BufLenFunc bufLen, TakeBufFunc takeBuf) {
  std::shared_ptr<PageInfo> pi(new PageInfo(std::move(fetch), std::move(bufLen), std::move(takeBuf)));
  // The function holds a shared reference, so the state lives on even if the caller drops the
  // PageInfo.
  return {pi, [pi] { return pi->next(); }};
}

std::pair<std::shared_ptr<PageInfo>, NextFunc> NewPageInfo(FetchFunc fetch, BufLenFunc bufLen, TakeBufFunc takeBuf) {
  ScopedNewPageInfo::Func f;
  {
    Constructor& c = Current();
    std::lock_guard lock(c.mu);
    // Copied so that the call below runs without the lock; a replacement that itself calls
    // NewPageInfo would otherwise deadlock on mu.
    f = c.replacement;
  }
  if (f) return f(std::move(fetch), std::move(bufLen), std::move(takeBuf));
  return newPageInfo(std::move(fetch), std::move(bufLen), std::move(takeBuf));
}

ScopedNewPageInfo::ScopedNewPageInfo(Func f) {
  Constructor& c = Current();
  std::lock_guard lock(c.mu);
  previous_ = std::exchange(c.replacement, std::move(f));
}

ScopedNewPageInfo::~ScopedNewPageInfo() {
  Constructor& c = Current();
  std::lock_guard lock(c.mu);
  c.replacement = std::move(previous_);
}

}  // namespace cloud::transport::iterator
