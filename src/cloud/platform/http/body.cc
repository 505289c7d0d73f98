/*
 * Serves bytes from memory and adds behavior to other bodies. StringBody hands out its string
 * piece by piece by advancing an offset, and WithCloseFunc wraps a body so that a callback follows
 * its closing. ReadAll drives Read on a body until the end sentinel, a failure or its limit.
 */
#include "cloud/platform/http/body.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/eof.h"
#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {

base::Result<std::size_t> StringBody::Read(std::span<std::uint8_t> buf) {
  if (closed_) return base::Fail(kErrClosed);
  // An empty buffer yields zero even at the end of the data, so zero means no room was given, not
  // that the stream ended.
  if (buf.empty()) return std::size_t{0};
  if (offset_ == data_.size()) return base::Fail(base::kErrEOF);
  std::size_t n = std::min(buf.size(), data_.size() - offset_);
  std::memcpy(buf.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

base::Error StringBody::Close() {
  closed_ = true;
  return base::Error();
}

namespace {

class ClosingBody final : public Body {
 public:
  ClosingBody(std::unique_ptr<Body> inner, std::function<void()> on_close)
      : inner_(std::move(inner)), on_close_(std::move(on_close)) {}
  // The callback runs while the inner body still exists, since members are destroyed after this.
  ~ClosingBody() override { RunOnClose(); }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return inner_->Read(buf); }
  base::Error Close() override {
    base::Error err = inner_->Close();
    RunOnClose();
    return err;
  }

 private:
  void RunOnClose() {
    // Emptied before the call, so a later Close or the destructor finds nothing to run.
    if (on_close_) std::exchange(on_close_, nullptr)();
  }

  std::unique_ptr<Body> inner_;
  std::function<void()> on_close_;  // emptied once run
};

}  // namespace

std::unique_ptr<Body> WithCloseFunc(std::unique_ptr<Body> inner, std::function<void()> on_close) {
  return std::make_unique<ClosingBody>(std::move(inner), std::move(on_close));
}

base::Result<std::string> ReadAll(Body& body, std::size_t limit) {
  std::string out;
  std::uint8_t chunk[16384];
  while (out.size() < limit) {
    // With a limit of 20000, a full first chunk of 16384 leaves 3616 to ask for.
    std::size_t want = std::min(sizeof chunk, limit - out.size());
    auto n = body.Read(std::span<std::uint8_t>(chunk, want));
    if (!n) {
      // The end is the sentinel itself; one that wraps it is some other failure.
      if (base::Is(n.error(), base::kErrEOF) && !n.error().cause()) return out;
      return base::Fail(n.error());
    }
    out.append(reinterpret_cast<const char*>(chunk), *n);
  }
  return out;
}

}  // namespace cloud::platform::http
