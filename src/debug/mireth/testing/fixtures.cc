/*
 * Builds wire-format test data by running command-line tools, and captures what spans log. Encode,
 * Decode, DecodeRaw and Base64URL pass their input through Run, and SideChannel parses encoded
 * text into a message set. ScopedRecordingAdapter registers one RecordingAdapter, whose mutex
 * guards the entries that tests read back.
 */
#include "debug/mireth/testing/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/testutil/child.h"

namespace debug::mireth::testing {
namespace {

// Built on first use and never freed, so the returned reference stays valid until the process
// exits.
const std::string& SourceDir() {
  static const auto* dir = new std::string(std::string(HALVANE_SOURCE_DIR) + "/src");
  return *dir;
}

// The schema paths are relative to the -I directory. A type passed to Encode or Decode must be
// known to these schemas.
std::vector<std::string> Protoc(std::string_view mode) {
  return {"protoc", "-I" + SourceDir(), std::string(mode), "debug/mireth/proto/core.proto",
          "debug/mireth/proto/request_extension.proto", "debug/mireth/proto/debug_settings.proto",
          "base/status/testdata/test_extension.proto"};
}

std::string Run(const std::vector<std::string>& argv, std::string_view input) {
  const auto run = base::testutil::RunChild(argv, {}, {}, std::string(input));
  EXPECT_EQ(run.exit_code, 0) << argv[0] << " " << argv[2] << ": " << run.how << "\n" << run.err;
  return run.out;
}

}  // namespace

std::string Encode(std::string_view type, std::string_view text) {
  return Run(Protoc("--encode=" + std::string(type)), text);
}

std::string Decode(std::string_view type, std::string_view bytes) {
  return Run(Protoc("--decode=" + std::string(type)), bytes);
}

// Needs no schema, so it bypasses Protoc; fields appear by number.
std::string DecodeRaw(std::string_view bytes) { return Run({"protoc", "--decode_raw"}, bytes); }

std::string Base64URL(std::string_view bytes) {
  // With wrapping off, padding and line ends can occur only at the end: the byte "a" gives "YQ==",
  // trimmed to "YQ".
  std::string text = Run({"basenc", "--base64url", "--wrap=0"}, bytes);
  while (!text.empty() && (text.back() == '=' || text.back() == '\n')) text.pop_back();
  return text;
}

std::string TextBytes(std::string_view bytes) {
  std::string out = "\"";
  // Unsigned, so bytes above 127 do not turn into negative numbers with more digits.
  for (unsigned char c : bytes) {
    // Room for a backslash, three digits and the terminating null. The fixed three digits keep a
    // following digit out of the escape.
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    out += octal;
  }
  return out + "\"";
}

std::string RequestExtensionText(std::string_view token, int format) {
  return "[mireth.RequestExtensionProto] { token: " + TextBytes(token) + " token_format: " + std::to_string(format) +
         " }";
}

// A parse failure is recorded with the text but does not stop the test.
proto2::bridge::MessageSet SideChannel(std::string_view text) {
  proto2::bridge::MessageSet set;
  EXPECT_TRUE(set.ParseFromString(Encode("proto2.bridge.MessageSet", text))) << text;
  return set;
}

base::Error RecordingAdapter::InitOk() {
  return fail_init ? base::Error("recording adapter told to fail") : base::Error();
}

base::Error RecordingAdapter::Log(const ::mireth::core::MirethEntry& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(entry);
  return base::Error();
}

// Returns a copy made under the lock, so a test can walk it while other threads log.
std::vector<::mireth::core::MirethEntry> RecordingAdapter::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

void RecordingAdapter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

ScopedRecordingAdapter::ScopedRecordingAdapter(std::string_view name, std::string system)
    : name_(name), adapter_(std::make_shared<RecordingAdapter>(std::move(system))) {
  // The constructor shares the one adapter, so entries of all spans that use it collect in one
  // place, and a span may outlive this object.
  clientadapter::Register(name_, [a = adapter_] { return a; });
}

ScopedRecordingAdapter::~ScopedRecordingAdapter() { clientadapter::Register(name_, {}); }

}  // namespace debug::mireth::testing
