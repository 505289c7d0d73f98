/*
 * Checks the logging front end from the call site to the sinks: line layout, lazy formatting,
 * verbosity, caller locations, stacks, statistics and the fatal endings. Most tests share a
 * fixture that swaps the process-wide sinks for a CaptureSink, log through the public functions
 * and then read back the captured lines and Meta records. Several tests work out the expected line
 * number from __LINE__, so the distance between that line and the logging call must not change.
 * Tests that end the process run their body in a child and match its stderr.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/log/dispatch.h"
#include "base/log/init.h"
#include "base/logdebug/logdebug.h"
#include "base/log/standard_logger.h"
#include "base/log/stderr_sink.h"
#include "base/registry/registry.h"

namespace base {
namespace {

using log::Meta;
using log::Severity;
using log::Written;

// A text sink that keeps every line it is given.
class CaptureSink final : public log::TextSink {
 public:
  explicit CaptureSink(bool enabled = true, Error err = Error()) : enabled_(enabled), err_(std::move(err)) {}
  bool Enabled(const Meta&) override { return enabled_; }
  // Stores the line and its Meta under one lock, so index i means the same entry in both vectors.
  // The entry is kept even when err_ makes the call report a failure.
  Written Emit(const Meta& meta, std::string_view line) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.emplace_back(line);
    metas_.push_back(meta);
    return {line.size(), err_};
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  Meta meta(std::size_t i) {
    std::lock_guard<std::mutex> l(mu_);
    return metas_.at(i);
  }

 private:
  bool enabled_;
  Error err_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Meta> metas_;
};

// An argument that counts how often it is turned into text.
struct Counted {
  // A pointer, so copies of the argument add to the same counter.
  int* count;
  std::string String() const {
    ++*count;
    return "counted";
  }
};

class LogTest : public ::testing::Test {
 protected:
  // sink_ is built with the fixture object, before SetUp runs, so each test starts with an empty
  // capture.
  void SetUp() override { old_ = log::ReplaceSinksForTest({sink_}, {}); }
  void TearDown() override {
    log::ReplaceSinksForTest(old_.first, old_.second);
    // Backtrace locations, module levels and verbosity belong to the process, not the fixture, and
    // would leak into the next test. The setters return an Error, which is false when nothing
    // failed.
    EXPECT_FALSE(log::SetBacktraceAt(""));
    EXPECT_FALSE(log::SetVModule(""));
    log::SetGlobalVerbosity(0);
  }
  // The message part of the only captured line (after "] ").
  std::string OnlyMessage() {
    auto lines = sink_->lines();
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty capture has to be caught before lines[0]
    // is read.
    if (lines.empty()) return "";
    // Skips the two characters of "] ", so "... log_test.cc:12] hi\n" gives "hi\n"; the newline
    // stays in the result.
    return lines[0].substr(lines[0].find("] ") + 2);
  }

  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  std::pair<log::TextSinks, log::StructuredSinks> old_;
};

TEST_F(LogTest, LineCarriesCallerLocationThreadAndLetter) {
  // Names the line of the logging call just below; a line inserted between them breaks the test.
  const int line = __LINE__ + 1;
  log::Warningf("disk %s at %d%%", "sda", 93);
  auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  // The two groups capture the thread id and the line number, which are compared with real values
  // below. The "%%" of the format must come out as one "%".
  const std::regex layout("W[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +([0-9]+) log_test\\.cc:([0-9]+)\\] "
                          "disk sda at 93%\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  EXPECT_EQ(std::stoll(m[1]), log::CurrentThreadId());
  EXPECT_EQ(std::stoi(m[2]), line);
  EXPECT_EQ(sink_->meta(0).file, "src/base/log/log_test.cc");
  EXPECT_FALSE(sink_->meta(0).verbose);
}

TEST_F(LogTest, PrintFormSpacesOnlyBetweenNonTexts) {
  // A space goes between 1 and 2, as neither is text, but not between 2 and "a".
  log::Info(1, 2, "a");
  EXPECT_EQ(OnlyMessage(), "1 2a\n");
  const std::string text = "t";
  const Error err("e");
  const std::array args = {log::LazyArg::Of(text), log::LazyArg::Of(3),   log::LazyArg::Of(4.5),
                           log::LazyArg::Of("x"),  log::LazyArg::Of(err), log::LazyArg::Of(true)};
  // Spaces appear only in the pairs 3, 4.5 and err, true. An Error therefore counts as a non-text,
  // although it prints as words.
  EXPECT_EQ(log::DefaultFormat(args), "%v%v %v%v%v %v");
  EXPECT_EQ(log::DefaultFormat({}), "");
}

TEST_F(LogTest, EntryNoSinkWantsIsNeverFormatted) {
  auto off = std::make_shared<CaptureSink>(/*enabled=*/false);
  // The only sink refuses every entry, so the three calls must return without calling String.
  log::ReplaceSinksForTest({off}, {});
  int count = 0;
  log::Info(Counted{&count});
  log::Errorf("%v", Counted{&count});
  log::ErrorContext(Background(), Counted{&count});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(off->lines().empty());

  log::ReplaceSinksForTest({sink_}, {});
  // The sink accepts entries this time, but the global verbosity is 0, so V(1) itself has to stop
  // them.
  log::V(1).Info(Counted{&count});
  log::V(1).Infof("%v", Counted{&count});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(sink_->lines().empty());
  // The counter-check: a wanted entry is formatted, and exactly once.
  log::Info(Counted{&count});
  EXPECT_EQ(count, 1);
}

TEST_F(LogTest, VerboseEntriesAreInfoAndMarked) {
  log::SetGlobalVerbosity(2);
  log::V(2).Infof("chatty %d", 2);
  // Level 3 is above the verbosity of 2, so OnlyMessage finds a single line.
  log::V(3).Infof("too chatty");
  EXPECT_EQ(OnlyMessage(), "chatty 2\n");
  EXPECT_EQ(sink_->lines()[0][0], 'I');
  EXPECT_TRUE(sink_->meta(0).verbose);
}

// A default argument is evaluated where the function is called, so `where` is the caller's line
// and not one in here.
void LogForCaller(std::source_location where = std::source_location::current()) {
  log::InfoDepth(where, "for", "caller");
}

TEST_F(LogTest, DepthFormsRecordTheHandedLocation) {
  const int line = __LINE__ + 1;
  LogForCaller();
  // Both arguments are texts, so they are joined without a space.
  EXPECT_EQ(OnlyMessage(), "forcaller\n");
  EXPECT_EQ(sink_->meta(0).line, line);
  EXPECT_EQ(sink_->meta(0).file, "src/base/log/log_test.cc");
}

TEST_F(LogTest, ContextFormsCarryTheContext) {
  ContextPtr ctx = Background();
  log::ErrorContextf(ctx, "with %s", "context");
  EXPECT_EQ(OnlyMessage(), "with context\n");
  // Compares the pointers: the sink must see the very context that was passed.
  EXPECT_EQ(sink_->meta(0).context, ctx);
  EXPECT_EQ(sink_->meta(0).severity, Severity::kError);
}

TEST_F(LogTest, BacktraceLocationAddsTheStack) {
  // Two lines down is the "here" call. The "not here" call directly after it must stay without a
  // stack.
  const int line = __LINE__ + 2;
  // The entry for another file comes first, to show that the whole list is searched.
  ASSERT_TRUE(log::SetBacktraceAt("elsewhere.cc:3,log_test.cc:" + std::to_string(line)).ok());
  log::Warning("here");
  log::Warning("not here");
  auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0][0], 'W');
  const std::string msg = lines[0].substr(lines[0].find("] ") + 2);
  // The stack starts at the logging call site: the test's own function, no logger frame.
  const std::regex starts_at_the_caller("here\n\nthread [0-9]+ \\[running\\]:\n[^\n]*BacktraceLocationAddsTheStack[^\n]*\n\t[^\n]*log_test\\.cc:[0-9]+[^]*");
  // The pattern ends in "[^]*", which also matches newlines, so any further frames are accepted.
  EXPECT_TRUE(std::regex_match(msg, starts_at_the_caller)) << msg;
  EXPECT_TRUE(msg.ends_with("\n")) << msg;
  EXPECT_EQ(lines[1].substr(lines[1].find("] ") + 2), "not here\n");
}

// Whatever path a form takes through the logger, the stack of an entry at a backtrace location
// starts at the line that called it.
TEST_F(LogTest, StacksStartAtTheCallerInEveryForm) {
  struct Case {
    const char* form;
    int line;
    std::function<void()> log;
  };
  // Points at the first row of the table. Each row must stay on one line and in this order,
  // because the lambda on row n is expected at first + n.
  const int first = __LINE__ + 2;
  const Case cases[] = {
      {"Warning", first, [] { log::Warning("x"); }},
      {"Infof", first + 1, [] { log::Infof("%s", "x"); }},
      {"ErrorContextf", first + 2, [] { log::ErrorContextf(Background(), "x"); }},
      {"V.Info", first + 3, [] { log::V(0).Info("x"); }},
      {"V.Infof", first + 4, [] { log::V(0).Infof("x"); }},
      {"StandardLogger", first + 5, [] { log::NewStandardLogger("warning").Print("x"); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(log::SetBacktraceAt("log_test.cc:" + std::to_string(c.line)).ok());
    // The sink keeps its lines over the whole loop, so each round checks that exactly one was
    // added.
    const std::size_t before = sink_->lines().size();
    c.log();
    const auto lines = sink_->lines();
    ASSERT_EQ(lines.size(), before + 1) << c.form;
    const std::string& entry = lines.back();
    const std::size_t header = entry.find("[running]:\n");
    ASSERT_NE(header, std::string::npos) << c.form << ": " << entry;
    // "[running]:\n" is 11 characters long, so header + 11 is the start of the function's line.
    // The next newline ends that line, and the frame's file and line number follow it.
    const std::size_t location = entry.find('\n', header + 11) + 1;
    const std::string where = entry.substr(location, entry.find('\n', location) - location);
    // Allows a directory in front of the path and further text after the line number.
    const std::regex at_the_line("\t(.*/)?src/base/log/log_test\\.cc:" + std::to_string(c.line) + "( .*)?");
    EXPECT_TRUE(std::regex_match(where, at_the_line)) << c.form << ": " << entry;
  }
}

TEST_F(LogTest, StatsCountLinesAndBytes) {
  // The counters run on across tests, so only the difference is checked.
  const log::EntryStats before = log::Stats(Severity::kWarning);
  log::Warning("counted");
  const log::EntryStats after = log::Stats(Severity::kWarning);
  EXPECT_EQ(after.lines, before.lines + 1);
  EXPECT_EQ(after.bytes, before.bytes + static_cast<std::int64_t>(sink_->lines()[0].size()));
}

TEST_F(LogTest, FirstErrorOfTheSinksIsReturnedAndAllAreCalled) {
  auto a = std::make_shared<CaptureSink>(true, Error("a failed"));
  auto b = std::make_shared<CaptureSink>(true, Error("b failed"));
  auto off = std::make_shared<CaptureSink>(false, Error("never asked"));
  // The disabled sink comes first: its error must not be taken for the first one. The failure of
  // `a` must not keep `b` from being called.
  log::ReplaceSinksForTest({off, a, b}, {});
  Meta meta;
  meta.thread = 1;
  const std::array<log::LazyArg, 0> none{};
  Written w = log::Printf(meta, log::Message{"both", false, none});
  EXPECT_EQ(w.err.message(), "a failed");
  EXPECT_EQ(a->lines().size(), 1u);
  EXPECT_EQ(b->lines().size(), 1u);
  EXPECT_TRUE(off->lines().empty());
  EXPECT_EQ(meta.depth, 1);
}

// Printf is called directly, since log::Fatalf would end the process. The saved message lasts as
// long as the process, so no earlier test in it may log a different fatal entry.
TEST_F(LogTest, FatalEntryIsSavedOnceEvenWithoutSinks) {
  log::ReplaceSinksForTest({}, {});
  Meta meta;
  meta.severity = Severity::kFatal;
  const int n = 1;
  const std::array first = {log::LazyArg::Of(n)};
  log::Printf(meta, log::Message{"first %d", false, first});
  ASSERT_TRUE(log::SavedFatalMessage().has_value());
  EXPECT_EQ(*log::SavedFatalMessage(), "first 1");
  // A second fatal entry must not replace the message already saved.
  log::Printf(meta, log::Message{"second", false, {}});
  EXPECT_EQ(*log::SavedFatalMessage(), "first 1");
}

// A structured sink that wants a stack with every entry.
class StructuredCapture final : public log::StructuredSink, public log::StackWanter {
 public:
  Written Log(const Meta& meta, std::string_view format, std::span<const FormatArg> args) override {
    format_ = std::string(format);
    args_ = args.size();
    // Needs both a stack object and at least one frame in it.
    has_stack_ = meta.stack != nullptr && !meta.stack->pc.empty();
    return {1, Error()};
  }
  bool WantStack(const Meta&) override { return true; }
  std::string format_;
  std::size_t args_ = 0;
  bool has_stack_ = false;
};

TEST_F(LogTest, StructuredSinksGetTheEntryUnformattedWithAStack) {
  auto structured = std::make_shared<StructuredCapture>();
  // There is no text sink here, so the stack can only come from StructuredCapture asking for it
  // through WantStack.
  log::ReplaceSinksForTest({}, {structured});
  log::Infof("x %d %s", 5, "y");
  EXPECT_EQ(structured->format_, "x %d %s");
  EXPECT_EQ(structured->args_, 2u);
  EXPECT_TRUE(structured->has_stack_);
}

TEST_F(LogTest, StderrSinkMarksLinesBeforeStartUp) {
  std::vector<std::string> writes;
  // Replaces the real stderr with a callback, so that each separate write can be counted.
  auto stderr_sink = std::make_shared<log::StderrSink>([&](std::string_view b) {
    writes.emplace_back(b);
    return Written{b.size(), Error()};
  });
  log::ReplaceSinksForTest({stderr_sink}, {});
  log::Info("hello");
  // Before start-up the prefix and the line arrive as two writes.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "ERROR: logging before halvane.Init: ");
  EXPECT_TRUE(writes[1].starts_with("I")) << writes[1];
  EXPECT_TRUE(writes[1].ends_with("] hello\n")) << writes[1];
  Meta meta;
  // The returned count includes the prefix; the 5 is the length of "line\n".
  EXPECT_EQ(stderr_sink->Emit(meta, "line\n").bytes, log::kPreStartPrefix.size() + 5);

  writes.clear();
  // After start-up the prefix is gone, and this sink passes on the error but not the info entry,
  // hence the single write.
  halvane::registry::SetInitializedForTest(true);
  log::Info("quiet");
  log::Error("loud");
  // Switched back at once, because the flag is process-wide and other tests expect the prefix.
  halvane::registry::SetInitializedForTest(false);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].starts_with("E")) << writes[0];
}

TEST_F(LogTest, StandardLoggerLinesBecomeEntries) {
  log::StandardLogger logger = log::NewStandardLogger("eRRor");
  // The text has the form "file:line: message". The return value is the whole input, 12 bytes with
  // the newline, although the parsed parts are moved into the entry's header.
  EXPECT_EQ(logger.Write("x:12: hello\n"), 12u);
  logger.Write("no colons here\n");
  logger.Write("y:twelve: bad\n");
  const int line = __LINE__ + 1;
  logger.Printf("from %s", "printf");
  auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(sink_->meta(0).severity, Severity::kError);
  EXPECT_EQ(sink_->meta(0).line, 12);
  EXPECT_TRUE(lines[0].ends_with(" x:12] hello\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" ???:1] bad log format: no colons here\n")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" y:1] bad line number: y:twelve: bad\n")) << lines[2];
  // Printf does not parse its text; it records the place it was called from.
  EXPECT_TRUE(lines[3].ends_with(" log_test.cc:" + std::to_string(line) + "] from printf\n")) << lines[3];
}

TEST(SeverityTest, ParseAndName) {
  struct Case {
    std::string text;
    Severity want;
  } cases[] = {{"info", Severity::kInfo}, {"Warning", Severity::kWarning}, {"ERROR", Severity::kError},
               {"fAtAl", Severity::kFatal}};
  for (const Case& c : cases) {
    auto got = log::ParseSeverity(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want);
  }
  auto bad = log::ParseSeverity("verbose");
  ASSERT_FALSE(bad.has_value());
  // The error quotes the name in upper case, not as it was typed.
  EXPECT_EQ(bad.error().message(), "logsink: invalid severity \"VERBOSE\"");
  EXPECT_EQ(log::SeverityName(Severity::kWarning), "WARNING");
  // A value outside the enumeration still gets a printable name that shows its number.
  EXPECT_EQ(log::SeverityName(static_cast<Severity>(7)), "logsink.Severity(7)");
}

using LogDeathTest = LogTest;

// Death tests can match only what the child writes to stderr, so the capture sink is of no use
// there.
void UseStderr() { log::ReplaceSinksForTest({std::make_shared<log::StderrSink>()}, {}); }

// The pattern ends right after the message, so a stack trace would make it fail. The text "bye"
// and the number 1 join without a space.
TEST_F(LogDeathTest, ExitEndsWithStatusOneAndNoStack) {
  EXPECT_EXIT(
      {
        UseStderr();
        log::Exit("bye", 1);
      },
      ::testing::ExitedWithCode(1),
      "^ERROR: logging before halvane\\.Init: F[0-9]{4} [0-9:.]{15} +[0-9]+ log_test\\.cc:[0-9]+\\] bye1\n$");
}

TEST_F(LogDeathTest, AbortThatFailsIsReportedAndExitsWithTwo) {
  EXPECT_EXIT(
      {
        UseStderr();
        log::SetAbortFuncForTest([] { return Error("no signal here"); });
        log::Fatal("doom");
      },
      ::testing::ExitedWithCode(2),
      "\\] doom\n\nthread .*\nERROR: logging before halvane\\.Init: E[^\n]*\\] abortProcess returned "
      "unexpectedly: no signal here\nthread [0-9]+ \\[running\\]:\n");
}

TEST_F(LogDeathTest, StandardLoggerWithABadNameAborts) {
  // EXPECT_DEATH accepts any ending other than exit status 0, so this pins down the message but
  // not the signal.
  EXPECT_DEATH(log::NewStandardLogger("loud"),
               "log\\.NewStandardLogger\\(\"loud\"\\): logsink: invalid severity \"LOUD\"");
}


}  // namespace
}  // namespace base
