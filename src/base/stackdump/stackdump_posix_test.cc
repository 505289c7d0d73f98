// The frames' names, files and lines, which the Linux build's symbolizer gives.
#include "base/stackdump/stackdump.h"

#include <gtest/gtest.h>

#include <functional>

namespace base {
namespace {

using stackdump::CallerPC;
using stackdump::CallerText;

// Recurses `depth` times, then hands the innermost frame to `leaf`.
[[gnu::noinline]] void Recurse(int depth, const std::function<void()>& leaf) {
  if (depth == 0) {
    leaf();
  } else {
    Recurse(depth - 1, leaf);
  }
  asm volatile("");
}

[[gnu::noinline]] std::string InnerNamed(int skip) {
  std::string text = CallerText(skip);
  asm volatile("");
  return text;
}

[[gnu::noinline]] std::string OuterNamed(int skip) {
  std::string text = InnerNamed(skip);
  asm volatile("");
  return text;
}

[[gnu::noinline]] stackdump::ArgStack InnerWithArgs(int skip) {
  stackdump::ArgStack s = stackdump::CallerWithArgs(skip);
  asm volatile("");
  return s;
}

[[gnu::noinline]] stackdump::ArgStack OuterWithArgs(int skip) {
  stackdump::ArgStack s = InnerWithArgs(skip);
  asm volatile("");
  return s;
}

}  // namespace

// Code of the logging and stack packages' own namespaces is code like any other once the
// capture has returned: only the capture's own frames are left out.
namespace log::frames_test {
[[gnu::noinline]] std::string CaptureHere() {
  std::string text = stackdump::CallerText(0);
  asm volatile("");
  return text;
}
}  // namespace log::frames_test
namespace stackdump::frames_test {
[[gnu::noinline]] std::string CaptureHere() {
  std::string text = CallerText(0);
  asm volatile("");
  return text;
}
}  // namespace stackdump::frames_test

namespace {

// The function line of the first frame after the header.
std::string FirstFrame(const std::string& text) {
  std::size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(StackdumpTest, TextStartsAtTheRequestedCaller) {
  const std::string text = OuterNamed(0);
  EXPECT_TRUE(text.starts_with("thread ")) << text;
  EXPECT_NE(FirstFrame(text).find("InnerNamed"), std::string::npos) << text;
  EXPECT_NE(FirstFrame(OuterNamed(1)).find("OuterNamed"), std::string::npos) << OuterNamed(1);
  // Two lines per frame after the header; the second of each names file and line.
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines % 2, 1u) << text;
  EXPECT_NE(text.find("stackdump_posix_test.cc:"), std::string::npos) << text;
}

TEST(StackdumpTest, TextAndCountersStartAtTheSameFrame) {
  for (int skip : {0, 1}) {
    const stackdump::ArgStack s = OuterWithArgs(skip);
    EXPECT_NE(FirstFrame(s.text).find(skip == 0 ? "InnerWithArgs" : "OuterWithArgs"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.substr(s.text.find('\n') + 1), stackdump::Stack{s.pc}.String()) << skip;
  }
}

TEST(StackdumpTest, OnlyTheCapturesOwnFramesAreLeftOut) {
  const std::string in_log = log::frames_test::CaptureHere();
  EXPECT_NE(FirstFrame(in_log).find("base::log::frames_test::CaptureHere"), std::string::npos) << in_log;
  const std::string in_stackdump = stackdump::frames_test::CaptureHere();
  EXPECT_NE(FirstFrame(in_stackdump).find("base::stackdump::frames_test::CaptureHere"), std::string::npos)
      << in_stackdump;
}

TEST(StackdumpTest, DeepStacksAreCapturedWhole) {
  std::vector<std::uintptr_t> pcs;
  std::string text;
  Recurse(300, [&] {
    pcs = CallerPC(0);
    text = CallerText(0);
  });
  EXPECT_GT(pcs.size(), 300u);
  EXPECT_GT(text.size(), 1024u);
  std::size_t named = 0;
  for (std::size_t at = text.find("Recurse"); at != std::string::npos; at = text.find("Recurse", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 301u);
  EXPECT_EQ(stackdump::Stack{pcs}.String().find("__libc_start"), std::string::npos);
}

TEST(StackdumpTest, FramesNameTheSameFramesAsTheText) {
  const stackdump::ArgStack s = OuterWithArgs(0);
  const std::vector<stackdump::Frame> frames = stackdump::Stack{s.pc}.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[0].function.find("InnerWithArgs"), std::string::npos) << frames[0].function;
  EXPECT_NE(frames[1].function.find("OuterWithArgs"), std::string::npos) << frames[1].function;
  EXPECT_TRUE(frames[0].file.ends_with("stackdump_posix_test.cc")) << frames[0].file;
  EXPECT_GT(frames[0].line, 0);
  for (const stackdump::Frame& f : frames) {
    EXPECT_NE(s.text.find(f.function), std::string::npos) << f.function << " not in\n" << s.text;
  }
}

}  // namespace
}  // namespace base
