/*
 * Exercises registration and lookup against the real process-wide registry, which is not reset
 * between tests. Each test therefore files its own service names and keeps its descriptions in
 * statics, since the registry retains the raw pointers. The tests cover shared records,
 * replacement by name, exact matching and the timing of the registration log line.
 */
#include "rpc/core/registry.h"

#include <gtest/gtest.h>

#include "base/log/verbosity.h"
#include "base/registry/registry.h"
#include "base/testutil/log_capture.h"

namespace rpc {
namespace {

// A description with one method, built in place as generated code does.
std::unique_ptr<ServiceDesc> MakeDesc(std::string short_name, std::string level) {
  // The vector is sized at construction because a MethodDesc holds atomics and a once_flag and
  // can't be copied or moved in.
  auto desc = std::make_unique<ServiceDesc>();
  desc->service_name = short_name;
  desc->full_name = "test.pkg." + short_name;
  desc->methods = std::vector<MethodDesc>(1);
  desc->methods[0].method_name = "Get";
  desc->methods[0].security_level = std::move(level);
  return desc;
}

TEST(RegistryTest, BothNamesLeadToOneRecordSettledOnce) {
  static const auto desc = MakeDesc("Alpha", "NONE");
  RegisterServiceDesc("Alpha", desc.get());
  RegisterServiceDesc("test.pkg.Alpha", desc.get());
  ASSERT_EQ(LookupServiceDesc("Alpha"), desc.get());
  ASSERT_EQ(LookupServiceDesc("test.pkg.Alpha"), desc.get());

  const MethodDesc* m = FindMethodDesc(*LookupServiceDesc("Alpha"), "Get");
  ASSERT_NE(m, nullptr);
  // The override comes after registration, since the first Init would store over it. The switch is
  // process-wide, so it is turned off again at once.
  SetSecurityLevelOverridesAllowed(true);
  m->OverrideSecurityLevel("STRONG_PRIVACY_AND_INTEGRITY");
  SetSecurityLevelOverridesAllowed(false);
  // A further registration does not settle the states again.
  RegisterServiceDesc("alpha-again", desc.get());
  // The first registration settled NONE; had the third one settled the states again, NONE would be
  // back in place of the override.
  EXPECT_EQ(FindMethodDesc(*LookupServiceDesc("test.pkg.Alpha"), "Get")->secState(),
            SecState::kStrongPrivacyAndIntegrity);
}

TEST(RegistryTest, LaterRegistrationReplacesOnlyThatName) {
  static const auto first = MakeDesc("Beta", "");
  static const auto second = MakeDesc("Beta", "");
  RegisterServiceDesc("Beta", first.get());
  RegisterServiceDesc("test.pkg.Beta", first.get());
  RegisterServiceDesc("Beta", second.get());
  EXPECT_EQ(LookupServiceDesc("Beta"), second.get());
  // The full name still leads to the first description, so a replaced description must stay alive.
  EXPECT_EQ(LookupServiceDesc("test.pkg.Beta"), first.get());
}

TEST(RegistryTest, LookupsMissAbsentNamesAndMethods) {
  static const auto desc = MakeDesc("Gamma", "");
  RegisterServiceDesc("Gamma", desc.get());
  // Names match exactly, including case.
  EXPECT_EQ(LookupServiceDesc("gamma"), nullptr);
  EXPECT_EQ(FindMethodDesc(*desc, "get"), nullptr);
  EXPECT_EQ(FindMethodDesc(*desc, "Get"), &desc->methods[0]);
}

TEST(RegistryTest, RegistrationLogLineWaitsForTheStartUpRoutine) {
  static const auto desc = MakeDesc("Delta", "");
  const base::log::Level old_verbosity = base::log::GlobalVerbosity();
  base::log::SetGlobalVerbosity(2);
  base::testutil::LogCapture log;
  // Taken as a difference, because other registrations in this process may have queued routines
  // already.
  const std::size_t inits = halvane::registry::RegisteredInitCount();
  RegisterServiceDesc("Delta", desc.get());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(halvane::registry::RegisteredInitCount(), inits + 1);

  // Once started, registration logs at once, and only at verbosity 2.
  halvane::registry::SetInitializedForTest(true);
  RegisterServiceDesc("test.pkg.Delta", desc.get());
  base::log::SetGlobalVerbosity(1);
  RegisterServiceDesc("Delta", desc.get());
  // Both process-wide settings are restored before the first ASSERT, which returns from the test
  // when it fails.
  halvane::registry::SetInitializedForTest(false);
  base::log::SetGlobalVerbosity(old_verbosity);

  // Three registrations give one line: the first was deferred, the second logged at verbosity 2,
  // and the third was silent at verbosity 1.
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0];
  // The defaulted source_location is evaluated at the call, so the line names this file and not
  // registry.cc.
  EXPECT_NE(line.find("registry_test.cc"), std::string::npos) << line;
  EXPECT_NE(line.find("] RegisterServiceDesc(\"test.pkg.Delta\", &{Filename: ServiceName:Delta "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("HandlerType:void "), std::string::npos) << line;
  EXPECT_NE(line.find("{MethodName:Get "), std::string::npos) << line;
}

}  // namespace
}  // namespace rpc
