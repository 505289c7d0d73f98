/*
 * Checks the single-token manager through its public interface: how it reads the environment
 * variable, which token it answers, and which messages it refuses. Both tests set the variable
 * first and then build the manager, because the value is taken at construction. The accepted
 * legacy message is assembled at run time from a descriptor, since the manager decides by a
 * message's full name rather than its C++ type.
 */
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::transport::ssa::tokenmanager {
namespace {

using ::cloud::testing::ScopedEnv;

TEST(TokenManagerTest, AbsentVariableIsAnErrorAndAnEmptyOneAnEmptyToken) {
  {
    // The inner block ends this override before the next one sets the same variable to an empty
    // string.
    ScopedEnv env(kAccessTokenEnvVar, std::nullopt);
    auto manager = NewSingleTokenAccessTokenManager();
    ASSERT_FALSE(manager.has_value());
    EXPECT_EQ(manager.error().message(), "SSA_ACCESS_TOKEN environment variable is not set");
  }
  ScopedEnv env(kAccessTokenEnvVar, "");
  auto manager = NewSingleTokenAccessTokenManager();
  ASSERT_TRUE(manager.has_value());
  EXPECT_EQ((*manager)->DefaultToken().value(), "");
  EXPECT_EQ((*manager)->Token(::ssa::proto::v2::Identity()).value(), "");
}

TEST(TokenManagerTest, TokenIsReadOnceAndAnsweredForIdentitiesOfBothGenerations) {
  ScopedEnv env(kAccessTokenEnvVar, "agent-token");
  auto manager = NewSingleTokenAccessTokenManager();
  ASSERT_TRUE(manager.has_value());
  // Changing the variable after construction shows that later answers come from the manager's own
  // copy.
  base::SetEnv(kAccessTokenEnvVar, "changed-later");
  EXPECT_EQ((*manager)->DefaultToken().value(), "agent-token");

  ::ssa::proto::v2::Identity v2;
  v2.set_hostname("client.example");
  EXPECT_EQ((*manager)->Token(v2).value(), "agent-token");

  // The legacy agent's Identity, built from its schema's shape without its generated code.
  google::protobuf::FileDescriptorProto file;
  file.set_name("legacy_identity_for_test.proto");
  // Package and message name combine to ssa.proto.Identity, the full name the manager compares
  // against.
  file.set_package("ssa.proto");
  file.set_syntax("proto3");
  auto* message = file.add_message_type();
  message->set_name("Identity");
  auto* field = message->add_field();
  field->set_name("spiffe_id");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  google::protobuf::DescriptorPool pool;
  const google::protobuf::FileDescriptor* built = pool.BuildFile(file);
  ASSERT_NE(built, nullptr);
  // Declared after the pool and before the message, so destruction runs message, factory, pool; a
  // dynamic message must not outlive either.
  google::protobuf::DynamicMessageFactory factory(&pool);
  std::unique_ptr<google::protobuf::Message> legacy(factory.GetPrototype(built->message_type(0))->New());
  EXPECT_EQ((*manager)->Token(*legacy).value(), "agent-token");

  ::ssa::proto::v2::SessionReq foreign;
  // The exact error text expected below proves that this value does not leak into the message.
  foreign.add_authentication_mechanisms()->set_token("secret-of-its-own");
  auto refused = (*manager)->Token(foreign);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Incorrect identity type: ssa.proto.v2.SessionReq");
}

}  // namespace
}  // namespace cloud::transport::ssa::tokenmanager
