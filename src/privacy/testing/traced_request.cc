/*
 * Wraps a live span in a request context and turns the finished span's record into text that tests
 * can search. The capture is installed before the span starts, FinishAndDecode pipes the captured
 * record through a protoc child process, and ExtensionsIn cuts the wanted blocks out of that text.
 */
#include "privacy/testing/traced_request.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/testutil/child.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::testing {

TracedRequest::TracedRequest(bool with_holder, std::uint32_t mask) : capture_(debug::trace::testing::RecordCapture::Install()) {
  wrapper::Init();
  span_.Start(nullptr, debug::trace::kSpanLocal, "privacy.test");
  if (mask != 0) span_.Mask = mask;
  // The context holds a plain pointer to span_, so no copy of it may be used after this object is
  // gone.
  ctx_ = base::WithValue(base::Background(), &debug::trace::kSpanKey, &span_);
  if (with_holder) ctx_ = wrapper::WithNewHolder(ctx_);
}

TracedRequest::~TracedRequest() { capture_->Uninstall(); }

std::string TracedRequest::FinishAndDecode() {
  span_.Finish();
  const std::vector<std::string> records = capture_->records();
  EXPECT_EQ(records.size(), 1u);
  // EXPECT_EQ does not leave the function, so this guard protects the access to records[0].
  if (records.size() != 1) return "";
  const std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  // The privacy schema is passed as well so that protoc can print the extensions by name.
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "-I" + src, "--decode=debug.tracesink.TraceRecord", "debug/tracesink/trace_record.proto",
       "privacy/proto/privacy_context.proto"},
      {}, {}, records[0]);
  EXPECT_EQ(run.exit_code, 0) << run.how << "\n" << run.err;
  return run.out;
}

std::vector<std::string> ExtensionsIn(const std::string& decoded_record, const std::string& type) {
  const std::string opening = "[privacy.context." + type + "] {";
  std::vector<std::string> found;
  std::istringstream lines(decoded_record);
  std::string line;
  std::string current;
  std::size_t depth = 0;  // braces open inside the current extension; 0: outside one
  while (std::getline(lines, line)) {
    const std::size_t text_start = line.find_first_not_of(' ');
    const std::string text = text_start == std::string::npos ? "" : line.substr(text_start);
    if (depth == 0) {
      if (text == opening) {
        depth = 1;
        current.clear();
      }
      continue;
    }
    // Only the brace that brings depth to 0 ends the extension; inner ones are kept as text. The
    // lines "a {", "}", "}" after the opening take depth through 2, 1 and 0.
    if (text == "}" && --depth == 0) {
      found.push_back(current);
      continue;
    }
    if (!text.empty() && text.back() == '{') ++depth;
    current += text + "\n";
  }
  return found;
}

}  // namespace privacy::testing
