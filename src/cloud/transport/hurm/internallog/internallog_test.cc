#include "cloud/transport/hurm/internallog/internallog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/testutil/temp_dir.h"

namespace cloud::transport::hurm::internallog {
namespace {

// Sets HALVANE_SDK_GO_LOGGING_LEVEL for the test's duration.
class ScopedLevel {
 public:
  explicit ScopedLevel(const char* value) {
    if (value) base::SetEnv(kName, value);
    else base::UnsetEnv(kName);
  }
  ~ScopedLevel() { base::UnsetEnv(kName); }

 private:
  static constexpr const char* kName = "HALVANE_SDK_GO_LOGGING_LEVEL";
};

struct Captured {
  std::vector<std::string> lines;
  Writer writer() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

std::shared_ptr<base::FakeClock> Clock() {
  return std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1136214245) +
                                                           std::chrono::milliseconds(999)));
}

TEST(InternalLogTest, TheEnvironmentChoosesTheLevel) {
  struct Case {
    const char* env;
    bool debug, info, warn, error;
  };
  const Case cases[] = {
      {"DEBUG", true, true, true, true}, {"debug", true, true, true, true},   {"Info", false, true, true, true},
      {"warn", false, false, true, true}, {"ERROR", false, false, false, true}, {"trace", false, false, false, false},
      {"", false, false, false, false},  {nullptr, false, false, false, false}, {" debug", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    ScopedLevel level(c.env);
    Captured out;
    LoggerPtr logger = NewLoggerWithWriter(out.writer(), Clock());
    const auto ctx = base::Background();
    logger->Debug(ctx, "d");
    logger->Log(ctx, Level::kInfo, "i");
    logger->Warn(ctx, "w");
    logger->Log(ctx, Level::kError, "e");
    std::vector<std::string> want;
    if (c.debug) want.push_back("d");
    if (c.info) want.push_back("i");
    if (c.warn) want.push_back("w");
    if (c.error) want.push_back("e");
    ASSERT_EQ(out.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NE(out.lines[i].find("\"message\":\"" + want[i] + "\""), std::string::npos) << out.lines[i];
    }
    EXPECT_EQ(logger->Enabled(ctx, Level::kDebug), c.debug);
  }
}

TEST(InternalLogTest, ALineIsOneJSONObjectInTheReadersOrder) {
  Captured out;
  Logger logger(NewJSONHandler(out.writer(), Level::kDebug), Clock());
  LoggerPtr with = logger.With({StringAttr("hwnx.client.service", "storage")});
  with->Debug(base::Background(), "API call failed",
              {IntAttr("http.response.status_code", 404), BoolAttr("retry", false),
               {"nested", Value::Group({StringAttr("b", "1"), {"t", Value::Time(platform::walltime::Time::Unix(0, 5))}})},
               {"empty", Value::Group({})},
               {"lazy", Value::Lazy([] { return Value::String("computed"); })},
               {"nothing", Value()}});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0],
            "{\"timestamp\":\"2006-01-02T15:04:05Z\",\"severity\":\"DEBUG\",\"message\":\"API call failed\","
            "\"hwnx.client.service\":\"storage\",\"http.response.status_code\":404,\"retry\":false,"
            "\"nested\":{\"b\":\"1\",\"t\":\"1970-01-01T00:00:00.000000005Z\"},\"lazy\":\"computed\"}\n");

  // Python's json reads the line as one object with the members in that order.
  base::testutil::TempDir dir("internallog_test");
  const std::string path = dir.Path("line.json");
  std::ofstream(path) << out.lines[0];
  FILE* p = ::popen(("/usr/bin/python3 -c 'import json,sys,collections; "
                     "print(list(json.load(open(sys.argv[1]), object_pairs_hook=collections.OrderedDict))[:4])' " +
                     path)
                        .c_str(),
                    "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(std::string(buf), "['timestamp', 'severity', 'message', 'hwnx.client.service']\n");
}

TEST(InternalLogTest, GroupsNestTheAttributesAddedAfterThem) {
  Captured out;
  Logger logger(NewJSONHandler(out.writer(), Level::kInfo)->WithGroup("g")->WithAttrs({StringAttr("a", "1")}), Clock());
  logger.Log(base::Background(), Level::kWarn, "m", {StringAttr("b", "2")});
  Logger empty(NewJSONHandler(out.writer(), Level::kInfo)->WithGroup("g"), Clock());
  empty.Log(base::Background(), Level::kInfo, "m");
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_NE(out.lines[0].find("\"severity\":\"WARN\",\"message\":\"m\",\"g\":{\"a\":\"1\",\"b\":\"2\"}}"),
            std::string::npos)
      << out.lines[0];
  EXPECT_EQ(out.lines[1].find("\"g\""), std::string::npos) << out.lines[1];
}

TEST(InternalLogTest, TheNoOpHandlerDropsEverythingAndNeverComputesValues) {
  auto h = NoOpHandler();
  EXPECT_FALSE(h->Enabled(base::Background(), Level::kError));
  EXPECT_EQ(h->WithAttrs({StringAttr("a", "b")}), h);
  EXPECT_EQ(h->WithGroup("g"), h);
  Logger logger(h);
  bool computed = false;
  logger.Log(base::Background(), Level::kError, "x", {{"v", Value::Lazy([&] {
                                                          computed = true;
                                                          return Value::String("y");
                                                        })}});
  EXPECT_FALSE(computed);
  EXPECT_EQ(New(nullptr) != nullptr, true);
  auto given = std::make_shared<const Logger>(h);
  EXPECT_EQ(New(given), given);
}

TEST(InternalLogTest, LevelNames) {
  EXPECT_EQ(LevelName(Level::kDebug), "DEBUG");
  EXPECT_EQ(LevelName(Level::kInfo), "INFO");
  EXPECT_EQ(LevelName(Level::kWarn), "WARN");
  EXPECT_EQ(LevelName(Level::kError), "ERROR");
  EXPECT_EQ(LevelName(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(LevelName(static_cast<Level>(12)), "ERROR+4");
}

}  // namespace
}  // namespace cloud::transport::hurm::internallog
