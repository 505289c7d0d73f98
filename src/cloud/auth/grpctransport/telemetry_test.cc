/*
 * Checks the JSON line that logActionableError writes for a failed call. One test logs two errors,
 * one with every optional part and one with none usable, through a logger that collects its lines
 * in a vector. It then parses each line and compares the order of its keys and some of the values.
 */
#include "cloud/auth/grpctransport/telemetry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::grpctransport {
namespace {

namespace internallog = transport::hurm::internallog;

// The entry's keys in order, "timestamp" and "severity" left out.
std::vector<std::string> Keys(const nlohmann::ordered_json& entry) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) {
    if (k != "timestamp" && k != "severity") keys.push_back(k);
  }
  return keys;
}

TEST(LogActionableError, AttributesInOrderAndOnlyThosePresent) {
  std::vector<std::string> lines;
  // Level kDebug is needed because the error entries are logged at severity DEBUG. The handler
  // keeps a reference to the vector, which therefore has to outlive the logger.
  internallog::Logger logger(internallog::NewJSONHandler([&](std::string_view l) { lines.emplace_back(l); },
                                                         internallog::Level::kDebug));
  // The list alternates names and values. Its order differs from that of the logged keys, so the
  // order checked below cannot come from here.
  base::ContextPtr full = transport::hurm::callctx::WithTelemetryContext(
      base::Background(), {"resource_name", "projects/p/keys/k", "resend_count", "2", "rpc_method", "kms.Decrypt"});
  logActionableError(full, logger, "OBJECT_MISSING", "NOT_FOUND", "object is missing", "storage.example",
                     std::map<std::string, std::string>{{"bucket", "b1"}, {"object", "o1"}});
  base::ContextPtr bare = transport::hurm::callctx::WithTelemetryContext(base::Background(), {"resend_count", "x"});
  logActionableError(bare, logger, "UNAVAILABLE", "UNAVAILABLE", "", "", std::nullopt);

  ASSERT_EQ(lines.size(), 2u);
  // ordered_json keeps the keys as they stand in the text, while plain nlohmann::json would sort
  // them and hide a wrong order.
  auto first = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(first["severity"], "DEBUG");
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"message", "rpc.system.name", "rpc.response.status_code",
                                                   "hwnx.grpc.resend_count", "rpc.method",
                                                   "hwnx.resource.destination.id", "hwnx.errors.domain",
                                                   "hwnx.errors.metadata.bucket", "hwnx.errors.metadata.object",
                                                   "error.type"}));
  EXPECT_EQ(first["message"], "object is missing");
  EXPECT_EQ(first["rpc.system.name"], "grpc");
  // The context carries the text "2", and the entry has to hold the number 2.
  EXPECT_EQ(first["hwnx.grpc.resend_count"], 2);
  EXPECT_EQ(first["hwnx.errors.metadata.object"], "o1");
  EXPECT_EQ(first["error.type"], "OBJECT_MISSING");

  // No message, a resend count that is not an integer, no domain and no metadata.
  auto second = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(Keys(second), (std::vector<std::string>{"message", "rpc.system.name", "rpc.response.status_code",
                                                    "error.type"}));
  EXPECT_EQ(second["message"], "API call failed");
}

}  // namespace
}  // namespace cloud::auth::grpctransport
