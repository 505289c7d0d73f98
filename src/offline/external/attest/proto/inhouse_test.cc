/*
 * Checks the RemoteAttestation service record and the handlers stored in it. The first test
 * compares the registered record with the constants and message names it should carry. The other
 * tests take a handler out of the record by method index and call it directly, passing a
 * FakeServer as a base-class pointer inside a std::any. A request thus goes through the handler
 * into the fake, and its reply or error comes back through the rpc::Call and the returned error.
 */
#include "offline/external/attest/proto/inhouse.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <tuple>

#include "base/log/init.h"

#include "offline/external/attest/proto/service.h"
#include "rpc/call/call.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"

namespace offline::external::attest::proto {
namespace {

TEST(InhouseTest, BothNamesResolveToOneSettledRecord) {
  Init();
  const rpc::ServiceDesc* by_short = rpc::LookupServiceDesc(kServiceName);
  ASSERT_NE(by_short, nullptr);
  EXPECT_EQ(by_short, rpc::LookupServiceDesc(kFullServiceName));
  // Addresses are compared, not contents: both names and the accessor must lead to one object.
  EXPECT_EQ(by_short, &RemoteAttestationServiceDesc());

  const rpc::ServiceDesc& desc = *by_short;
  EXPECT_EQ(desc.service_name, "RemoteAttestation");
  EXPECT_EQ(desc.full_name, kFullServiceName);
  EXPECT_EQ(desc.optional_fields, 1u);
  EXPECT_TRUE(desc.streams.empty());
  auto schema = desc.ProtoDesc();
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  EXPECT_EQ((*schema)->name(), kSchemaPath);

  // Fatal on a mismatch, since the loop indexes `methods` up to kMethodCount. Order counts too:
  // the handler tests pick entries by kFetchPasscodes and kSaveReport.
  ASSERT_EQ(desc.methods.size(), kMethodCount);
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    const rpc::MethodDesc& m = desc.methods[i];
    SCOPED_TRACE(m.method_name);
    EXPECT_EQ(m.method_name, kMethodNames[i]);
    // The lookup by name must return this very element of `methods`, not an equal copy.
    EXPECT_EQ(rpc::FindMethodDesc(desc, kMethodNames[i]), &m);
    EXPECT_EQ(m.package_name, kPackageName);
    // The descriptor's name carries no package, so "SaveReport" must pair with "SaveReportRequest"
    // here and "SaveReportResponse" below.
    EXPECT_EQ(m.argument_type->GetDescriptor()->name(), std::string(kMethodNames[i]) + "Request");
    EXPECT_EQ(m.result_type->GetDescriptor()->name(), std::string(kMethodNames[i]) + "Response");
    EXPECT_EQ(m.legacy_client_initial_tokens, -1);
    EXPECT_EQ(m.server_max_tokens, 16'000'000);
    EXPECT_EQ(m.optional_fields, 0xF000u);
    EXPECT_EQ(m.secState(), rpc::SecState::kIntegrity);
    EXPECT_EQ(m.serverRequiredSecState(), rpc::SecState::kStrongPrivacyAndIntegrity);
    EXPECT_EQ(m.failFast(), rpc::FailFastOption::kUnset);
    EXPECT_FALSE(m.timeout().second);
  }
}

// Answers FetchPasscodes with the context it was given; fails SaveReport.
class FakeServer final : public RemoteAttestationServer {
 public:
  base::ContextPtr seen;

  base::Error FetchPasscodes(const base::ContextPtr& ctx, const pb::FetchPasscodesRequest&,
                             pb::FetchPasscodesResponse* resp) override {
    seen = ctx;
    resp->set_validation_passcode("1234");
    // An empty error means success, which is how the test's ASSERT_FALSE reads it.
    return {};
  }
  base::Error SaveReport(const base::ContextPtr&, const pb::SaveReportRequest&,
                         pb::SaveReportResponse*) override {
    return base::Error("report store down");
  }
  base::Error AttestationData(const base::ContextPtr&, const pb::AttestationDataRequest&,
                    pb::AttestationDataResponse*) override {
    // This text, shared by the remaining overrides, is one that no test expects, so a call that
    // lands in the wrong method fails a check.
    return base::Error("unused");
  }
  base::Error DecryptChallenge(const base::ContextPtr&, const pb::DecryptChallengeRequest&,
                    pb::DecryptChallengeResponse*) override {
    return base::Error("unused");
  }
  base::Error StateInformation(const base::ContextPtr&, const pb::StateInformationRequest&,
                    pb::StateInformationResponse*) override {
    return base::Error("unused");
  }
  base::Error SignatureData(const base::ContextPtr&, const pb::SignatureDataRequest&,
                    pb::SignatureDataResponse*) override {
    return base::Error("unused");
  }
  base::Error VerifyAppliance(const base::ContextPtr&, const pb::VerifyApplianceRequest&,
                    pb::VerifyApplianceResponse*) override {
    return base::Error("unused");
  }
  base::Error GetActivationKeyPaths(const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&,
                    pb::GetActivationKeyPathsResponse*) override {
    return base::Error("unused");
  }
  base::Error SaveActivationKeys(const base::ContextPtr&, const pb::SaveActivationKeysRequest&,
                    pb::SaveActivationKeysResponse*) override {
    return base::Error("unused");
  }
  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest&,
                    pb::FetchSessionIDResponse*) override {
    return base::Error("unused");
  }
  base::Error GetServerLogs(const base::ContextPtr&, const pb::GetServerLogsRequest&,
                    pb::GetServerLogsResponse*) override {
    return base::Error("unused");
  }
};

TEST(InhouseTest, HandlersRunTheServerAndSetTheReply) {
  const rpc::ServiceDesc& desc = RemoteAttestationServiceDesc();
  FakeServer server;
  // A std::any gives its value back only under the exact type stored, so without the cast it would
  // hold a FakeServer*. It holds just the pointer; `server` must outlive it.
  const std::any as_any = static_cast<RemoteAttestationServer*>(&server);

  rpc::Call ok_call;
  ok_call.user_context = base::Background();
  ASSERT_FALSE(desc.methods[kFetchPasscodes].handler(as_any, ok_call, pb::FetchPasscodesRequest()));
  EXPECT_EQ(server.seen, ok_call.user_context);
  // The cast gives null both for a missing reply and for one of another type, so the next
  // assertion covers both.
  const auto* reply = dynamic_cast<const pb::FetchPasscodesResponse*>(ok_call.pay_value.get());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->validation_passcode(), "1234");

  rpc::Call failed_call;
  // Here call_context is set in place of user_context. Only the error path is checked, not the
  // context that the server receives.
  failed_call.call_context = base::Background();
  base::Error err = desc.methods[kSaveReport].handler(as_any, failed_call, pb::SaveReportRequest());
  EXPECT_EQ(err.message(), "report store down");
  EXPECT_EQ(failed_call.pay_value, nullptr);
}

TEST(InhouseDeathTest, RequestOfTheWrongTypeEndsTheProcess) {
  FakeServer server;
  // The server has the right type, which leaves the request as the only mismatch.
  const std::any as_any = static_cast<RemoteAttestationServer*>(&server);
  rpc::Call call;
  // The block runs in a child process and the pattern is matched against that child's standard
  // error, so the log is set up inside the block.
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        std::ignore = RemoteAttestationServiceDesc().methods[kSaveReport].handler(as_any, call,
                                                                                  pb::FetchPasscodesRequest());
      },
      "request of the wrong type");
}

}  // namespace
}  // namespace offline::external::attest::proto
