/*
 * Checks the null, empty and filled cases of the extension clearing, the rate limit of the null
 * reporter and the swap of the process-wide reporter. The rate-limit test builds its own reporter
 * on a fake clock, so it neither waits nor touches the registry. The registry test changes state
 * shared by the process and puts the null reporter back at its end.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testutil/log_capture.h"
#include "security/proto/admin_metadata.pb.h"
#include "security/reportingreg/reportingreg.h"
#include "security/rpcspextutil/rpcspextutil.h"

namespace security {
namespace {

TEST(HandleRPCErrorTest, ClearsOnlyTheResponseMetadata) {
  proto2::bridge::MessageSet set;
  set.MutableExtension(context::AdminMetadataResponseExtension::message_set_extension)
      ->mutable_admin_resource_metadata()
      ->set_type_url("type.example/x");
  set.MutableExtension(context::AdminMetadataRequestExtension::message_set_extension)
      ->set_read_admin_resource_metadata(true);
  // The same set as it arrives from the wire.
  proto2::bridge::MessageSet parsed;
  // Clearing has to work on a set rebuilt from bytes as well as on one filled through the API, so
  // both go through the same loop.
  ASSERT_TRUE(parsed.ParseFromString(set.SerializeAsString()));
  for (proto2::bridge::MessageSet* m : {&set, &parsed}) {
    rpcspextutil::HandleRPCError(m);
    EXPECT_FALSE(m->HasExtension(context::AdminMetadataResponseExtension::message_set_extension));
    EXPECT_TRUE(m->GetExtension(context::AdminMetadataRequestExtension::message_set_extension)
                    .read_admin_resource_metadata());
  }
  proto2::bridge::MessageSet empty;
  rpcspextutil::HandleRPCError(&empty);
  // Clearing an extension that is absent must not create it: the set still serializes to zero
  // bytes.
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  rpcspextutil::HandleRPCError(nullptr);
}

TEST(NullUsageReporterTest, ComplainsOnceEveryTenMinutes) {
  auto clock = std::make_shared<base::FakeClock>();
  reportingreg::NullUsageReporter reporter(clock);
  base::testutil::LogCapture log;
  const security_rpc_restrictions::PermissionUsageReport report;
  reporter.ReportRestrictionUsage(report, "rpc", "peer");
  // On the fake clock the reports fall at 0, 9 and 11 minutes. The first is logged, the second is
  // inside the ten-minute interval and stays silent, and the third is past it and logged, which
  // makes two lines.
  clock->Advance(std::chrono::minutes(9));
  reporter.ReportRestrictionUsage(report, "rpc", "peer");
  EXPECT_EQ(log.lines().size(), 1u);
  clock->Advance(std::chrono::minutes(2));
  reporter.ReportRestrictionUsage(report, "rpc", "peer");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line[0], 'E');
    EXPECT_NE(line.find("ReportRestrictionUsage called on an uninitialized reporter. This should never happen."),
              std::string::npos);
  }
}

TEST(ReporterRegistryTest, InstalledReporterReplacesTheNullOne) {
  struct Counting : reportingreg::UsageReportingInterface {
    int calls = 0;
    void ReportRestrictionUsage(const security_rpc_restrictions::PermissionUsageReport&, std::string_view,
                                std::string_view) override {
      ++calls;
    }
  };
  // Holds only if no earlier test in this process left a reporter installed.
  EXPECT_NE(dynamic_cast<reportingreg::NullUsageReporter*>(reportingreg::Reporter().get()), nullptr);
  auto counting = std::make_shared<Counting>();
  reportingreg::SetReporter(counting);
  reportingreg::Reporter()->ReportRestrictionUsage({}, "rpc", "peer");
  EXPECT_EQ(counting->calls, 1);
  reportingreg::SetReporter(nullptr);
  EXPECT_NE(dynamic_cast<reportingreg::NullUsageReporter*>(reportingreg::Reporter().get()), nullptr);
}

}  // namespace
}  // namespace security
