// The facade's lines as gRPC's real logger writes them under each GRPC_VERBOSITY.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace cloud::transport::ssa::grpclog {
namespace {

// The standard error of the driver run with `env` ("-u GRPC_VERBOSITY" or "GRPC_VERBOSITY=...").
std::string RunDriver(const std::string& env) {
  std::string cmd = "env " + env + " " HALVANE_BINARY_DIR "/bin/ssa_grpclog_driver 2>&1 >/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(::pclose(p), 0) << out;
  }
  return out;
}

TEST(GrpcLogTest, LinesFollowGrpcVerbosity) {
  struct Case {
    const char* env;
    bool info, verbose;
  };
  const Case cases[] = {
      {"-u GRPC_VERBOSITY", false, false},
      {"GRPC_VERBOSITY=ERROR", false, false},
      {"GRPC_VERBOSITY=INFO", true, false},
      {"GRPC_VERBOSITY=DEBUG", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::string err = RunDriver(c.env);
    EXPECT_EQ(err.find("agent info line 7") != std::string::npos, c.info) << err;
    EXPECT_EQ(err.find("agent verbose line \"v\"") != std::string::npos, c.verbose) << err;
    EXPECT_EQ(err.find("retry conditions not met, exit the loop") != std::string::npos, c.verbose) << err;
    if (c.info) {
      // gRPC's own line form: severity letter, time, thread, the caller's file and line.
      EXPECT_NE(err.find("grpclog_driver.cc:"), std::string::npos) << err;
      EXPECT_EQ(err.front(), 'I') << err;
    }
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::grpclog
