// Agent streams and the agent connection cache against in-process gRPC agents on loopback,
// plaintext and TLS with a local certificate authority.
#include "cloud/transport/ssa/stream/stream.h"

#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/eof.h"
#include "base/status/errors.h"
#include "base/status/status.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/transport/ssa/service/service.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/ssa/testing/fake_agent.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace cloud::transport::ssa::stream {
namespace {

namespace pb = ::ssa::proto::v2;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using testing::FakeAgent;
using ::cloud::testing::ScopedEnv;

// A context that ends in real time long after any loopback exchange, so a broken test fails.
base::ContextPtr Bounded() { return base::WithTimeout(base::Background(), std::chrono::seconds(20)).first; }

// The fields of a message as they came off the wire, by number.
std::unique_ptr<UnknownFieldSet> Wire(const std::string& bytes) {
  // A set with no schema keeps each field that was sent, so a scalar written with its zero value
  // would show up here, while a parsed message could not tell it from an unset one.
  auto fields = std::make_unique<UnknownFieldSet>();
  EXPECT_TRUE(fields->ParseFromString(bytes));
  return fields;
}
// Numbers come in wire order and a repeated field appears once per occurrence, so comparing the
// whole list also catches extra or duplicated fields.
std::vector<int> Numbers(const UnknownFieldSet& fields) {
  std::vector<int> out;
  for (int i = 0; i < fields.field_count(); ++i) out.push_back(fields.field(i).number());
  return out;
}

pb::SessionResp ClientConfigAnswer() {
  pb::SessionResp resp;
  // mutable_status makes the sub-message present even though the code inside it is zero.
  resp.mutable_status()->set_code(0);
  auto* config = resp.mutable_get_tls_configuration_resp()->mutable_client_tls_configuration();
  config->set_min_tls_version(pb::TLS_VERSION_1_3);
  config->set_max_tls_version(pb::TLS_VERSION_1_3);
  return resp;
}

// An answer for every request: the client configuration above.
testing::AgentReply AnswerClientConfig(const pb::SessionReq&) { return {ClientConfigAnswer(), std::nullopt}; }

// The factory takes over the whole opening: context and address reach it unchanged, and its stream
// or its error comes back as it is. Nothing has to listen at the address, because CreateStream
// returns before it dials.
TEST(CreateStreamTest, FactoryStreamIsReturnedWithoutDialling) {
  class Stub final : public SSAStream {
   public:
    base::Error Send(const pb::SessionReq&) override { return base::Error(); }
    base::Result<pb::SessionResp> Recv() override { return pb::SessionResp(); }
    base::Error CloseSend() override { return base::Error(); }
  };
  SSAStream* made = nullptr;
  std::string asked;
  base::ContextPtr ctx = base::Background();
  const base::Context* seen = nullptr;
  StreamFactory factory = [&](const base::ContextPtr& c, const std::string& address)
      -> base::Result<std::unique_ptr<SSAStream>> {
    seen = c.get();
    asked = address;
    auto stream = std::make_unique<Stub>();
    // A plain pointer for the identity check below; ownership moves on into the returned result.
    made = stream.get();
    return std::unique_ptr<SSAStream>(std::move(stream));
  };
  auto stream = CreateStream(ctx, "no-agent-here:1", nullptr, factory);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->get(), made);
  EXPECT_EQ(asked, "no-agent-here:1");
  EXPECT_EQ(seen, ctx.get());

  StreamFactory failing = [](const base::ContextPtr&, const std::string&) -> base::Result<std::unique_ptr<SSAStream>> {
    return base::Fail(base::Error("no stream today"));
  };
  EXPECT_EQ(CreateStream(ctx, "no-agent-here:1", nullptr, failing).error().message(), "no stream today");
}

// Checks the bytes the agent received rather than the parsed request, since only the bytes show
// whether a zero value was sent.
TEST(CreateStreamTest, RequestReachesTheAgentWithItsFieldsAndNoZeroScalars) {
  FakeAgent agent(nullptr, AnswerClientConfig);
  ScopedEnv token(tokenmanager::kAccessTokenEnvVar, "");
  auto manager = tokenmanager::NewSingleTokenAccessTokenManager();
  ASSERT_TRUE(manager.has_value());

  auto stream = CreateStream(Bounded(), agent.address(), nullptr, nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  pb::SessionReq req;
  req.mutable_local_identity()->set_hostname("client.example");
  auto* mechanism = req.add_authentication_mechanisms();
  mechanism->set_token((*manager)->DefaultToken().value());
  auto* tls = req.mutable_get_tls_configuration_req();
  tls->set_connection_side(pb::CONNECTION_SIDE_CLIENT);
  tls->set_sni("");                                   // zero text: not sent
  tls->set_tls_version(pb::TLS_VERSION_UNSPECIFIED);  // zero enum: not sent
  ASSERT_FALSE((*stream)->Send(req));
  auto resp = (*stream)->Recv();
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->get_tls_configuration_resp().client_tls_configuration().max_tls_version(), pb::TLS_VERSION_1_3);

  // The agent records a request before it calls the handler, so once the answer is here this
  // returns at once.
  ASSERT_TRUE(agent.AwaitRequests(1));
  const std::string wire = agent.requests()[0].wire;
  std::unique_ptr<UnknownFieldSet> top = Wire(wire);
  // 2 is the mechanism list, 3 the TLS configuration request and 7 the local identity. The
  // identity was set first but comes last, as the fields are written in order of number.
  EXPECT_EQ(Numbers(*top), (std::vector<int>{2, 3, 7}));
  for (int i = 0; i < top->field_count(); ++i) {
    const UnknownField& f = top->field(i);
    ASSERT_EQ(f.type(), UnknownField::TYPE_LENGTH_DELIMITED);
    // The expected bytes are given with an explicit length of 2, because a plain C string would
    // stop at the zero byte.
    if (f.number() == 2) {
      // The mechanism's token is a one-of member: sent although empty.
      EXPECT_EQ(f.length_delimited(), std::string("\x12\x00", 2));
    } else if (f.number() == 3) {
      // connection_side 1 alone.
      EXPECT_EQ(f.length_delimited(), std::string("\x08\x01", 2));
    } else {
      // A tag byte is the field number times 8 plus the wire type: 0x12 is 2 * 8 + 2, field 2 with
      // a length, and 0x0e is the 14 characters of the host name. The literal is split because the
      // "c" of "client" is a hex digit and would be taken into the escape.
      EXPECT_EQ(f.length_delimited(), "\x12\x0e" "client.example");
    }
  }

  // The half-close makes the agent's pending read fail, upon which it finishes the call with OK;
  // Recv turns that status into kErrEOF.
  ASSERT_FALSE((*stream)->CloseSend());
  ASSERT_TRUE(agent.AwaitHalfCloses(1));
  EXPECT_TRUE(base::Is((*stream)->Recv().error(), base::kErrEOF));
}

TEST(CreateStreamTest, TlsAgentIsReachedOnlyWithCredentialsTrustingItsCa) {
  testing::LocalCa ca = testing::MakeLocalCa();
  ASSERT_FALSE(ca.ca_pem.empty()) << "openssl could not make the local CA";
  FakeAgent agent(testing::AgentTlsCredentials(ca), AnswerClientConfig);

  // A plaintext connection to the same address is made first and fails; it is not the one the
  // TLS request then gets.
  auto plain = CreateStream(Bounded(), agent.address(), nullptr, nullptr);
  // The agent expects a TLS handshake, so the plaintext connection never becomes ready and
  // AwaitReady reports its failure as kUnavailable before any call is started.
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(base::status::Canonical(plain.error()).code(), base::status::kUnavailable);

  auto stream = CreateStream(Bounded(), agent.address(), testing::ClientTlsCredentials(ca), nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  pb::SessionReq req;
  req.mutable_get_tls_configuration_req()->set_connection_side(pb::CONNECTION_SIDE_CLIENT);
  ASSERT_FALSE((*stream)->Send(req));
  auto resp = (*stream)->Recv();
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_TRUE(resp->has_get_tls_configuration_resp());

  // Credentials trusting another authority do not reach it.
  testing::LocalCa other = testing::MakeLocalCa();
  auto untrusted = CreateStream(Bounded(), agent.address(), testing::ClientTlsCredentials(other), nullptr);
  EXPECT_FALSE(untrusted.has_value());
  // Only the stream with the matching authority sent a request; the other two attempts failed
  // while connecting.
  EXPECT_EQ(agent.requests().size(), 1u);
}

// The handler gives no answer, only a final status, so the agent finishes the call right after the
// first request.
TEST(CreateStreamTest, AgentStatusAndEndingsComeBackAsErrors) {
  FakeAgent agent(nullptr, [](const pb::SessionReq&) {
    return testing::AgentReply{std::nullopt, grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "token refused")};
  });
  auto stream = CreateStream(Bounded(), agent.address(), nullptr, nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  ASSERT_FALSE((*stream)->Send(pb::SessionReq()));
  // The first failed read calls Finish, which a gRPC call allows once, and stores the resulting
  // error. Later calls of Recv return the stored one, which is why the comparison below can ask
  // for equality.
  auto resp = (*stream)->Recv();
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(base::status::Canonical(resp.error()).code(), base::status::kPermissionDenied);
  EXPECT_NE(resp.error().message().find("token refused"), std::string::npos) << resp.error().message();
  // The same error again, and sending after the end fails.
  EXPECT_EQ((*stream)->Recv().error(), resp.error());
  // An Error is true when it holds a failure. CloseSend is tried only if Send reported none, and
  // one failure of the two is enough.
  EXPECT_TRUE((*stream)->Send(pb::SessionReq()) || (*stream)->CloseSend());
}

// An empty reply makes the agent go straight back to reading, so the call stays open until the
// client side ends it.
TEST(CreateStreamTest, ContextEndCancelsTheStreamAndSoDoesItsEnd) {
  // An agent that never answers.
  FakeAgent agent(nullptr, [](const pb::SessionReq&) { return testing::AgentReply{}; });
  auto [ctx, cancel] = base::WithCancel(Bounded());
  auto stream = CreateStream(ctx, agent.address(), nullptr, nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  ASSERT_FALSE((*stream)->Send(pb::SessionReq()));
  // Makes sure the call is running at the agent before it is cancelled.
  ASSERT_TRUE(agent.AwaitRequests(1));
  // Cancelling from a second thread lets Recv block here. The order of the two does not matter: a
  // Recv that starts late finds the call already cancelled.
  std::thread canceller(cancel);
  auto resp = (*stream)->Recv();  // blocks until the cancellation ends the call
  canceller.join();
  ASSERT_FALSE(resp.has_value());
  // Recv looks at the context before it returns the gRPC status, so the caller sees the context's
  // own error.
  EXPECT_TRUE(base::Is(resp.error(), base::kErrCanceled)) << resp.error().message();
  EXPECT_TRUE(agent.AwaitCancellations(1));
  stream->reset();

  // A stream dropped while the agent waits ends its call.
  auto second = CreateStream(Bounded(), agent.address(), nullptr, nullptr);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE((*second)->Send(pb::SessionReq()));
  ASSERT_TRUE(agent.AwaitRequests(2));
  // Nobody cancels this context; the destructor itself cancels the call and collects its status.
  second->reset();
  // The count covers both streams of this test, the cancelled one and the dropped one.
  EXPECT_TRUE(agent.AwaitStreamsDone(2));
}

using cloud::testing::ClosedPort;

// Two ways to fail before a call exists: a connection that cannot be made, reported as
// kUnavailable with the address in the text, and a context that has already ended, reported as the
// context's own error.
TEST(CreateStreamTest, UnreachableAgentAndEndedContextFailToOpen) {
  std::string address = "127.0.0.1:" + std::to_string(ClosedPort());
  auto stream = CreateStream(Bounded(), address, nullptr, nullptr);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(base::status::Canonical(stream.error()).code(), base::status::kUnavailable);
  EXPECT_NE(stream.error().message().find(address), std::string::npos) << stream.error().message();

  FakeAgent agent;
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  auto refused = CreateStream(ended, agent.address(), nullptr, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), base::kErrCanceled));
  // The agent is up and reachable, so a count of zero shows that the ended context alone kept the
  // call from starting.
  EXPECT_EQ(agent.streams_opened(), 0);
}

TEST(AgentTimeoutTest, DurationTextOrSixSeconds) {
  using namespace std::chrono_literals;
  struct Case {
    std::optional<std::string> text;
    base::Duration want;
  };
  // Text that is no duration falls back to 6 s, while zero and negative durations are valid and
  // come back unchanged; "1m30s" is 60 + 30 = 90 seconds.
  const Case cases[] = {
      {std::nullopt, 6s}, {"abc", 6s}, {"", 6s},   {"250ms", 250ms},
      {"1m30s", 90s},     {"0s", 0s},  {"-2s", -2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    // Made inside the loop so that its scope ends before the next case sets the variable.
    ScopedEnv env(kTimeoutEnvVar, c.text);
    EXPECT_EQ(GetSSATimeout(), c.want);
  }
}

// A zero time-out gives a context whose deadline has passed by the time it is used. The operation
// still runs once, fails with the deadline error and is not repeated.
TEST(AgentTimeoutTest, ZeroTimeoutFailsEveryInteractionAtOnce) {
  FakeAgent agent;
  ScopedEnv env(kTimeoutEnvVar, "0s");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), GetSSATimeout());
  int attempts = 0;
  base::Error last;
  retry::Run(ctx, [&] {
    ++attempts;
    auto stream = CreateStream(ctx, agent.address(), nullptr, nullptr);
    // Kept outside the lambda so that the error of the attempt itself can be checked, whatever Run
    // returns.
    last = stream ? base::Error() : stream.error();
    return last;
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(base::Is(last, base::kErrDeadlineExceeded)) << base::ToString(last);
  EXPECT_EQ(agent.streams_opened(), 0);
}

// Dialling does not wait for a connection, so a port without a listener will do. The checks
// compare channel pointers: equal pointers mean a shared connection.
TEST(AgentConnectionCacheTest, OneConnectionPerAddressAndSecurity) {
  testing::LocalCa ca = testing::MakeLocalCa();
  ASSERT_FALSE(ca.ca_pem.empty());
  const std::string address = "127.0.0.1:" + std::to_string(ClosedPort());
  auto ctx = base::Background();
  auto tls = testing::ClientTlsCredentials(ca);
  auto plain1 = service::Dial(ctx, address, nullptr), plain2 = service::Dial(ctx, address, nullptr);
  auto tls1 = service::Dial(ctx, address, tls), tls2 = service::Dial(ctx, address, tls);
  // Built from the same authority but as a new object, and expected to get its own channel: the
  // cache tells credentials apart by object, not by content.
  auto other_tls = service::Dial(ctx, address, testing::ClientTlsCredentials(ca));
  ASSERT_TRUE(plain1 && plain2 && tls1 && tls2 && other_tls);
  EXPECT_EQ(*plain1, *plain2);
  EXPECT_EQ(*tls1, *tls2);
  EXPECT_NE(*plain1, *tls1);
  EXPECT_NE(*tls1, *other_tls);
  EXPECT_NE(*service::Dial(ctx, "127.0.0.1:" + std::to_string(ClosedPort() + 1), nullptr), *plain1);
  EXPECT_FALSE(service::Dial(ctx, "", nullptr).has_value());
}

// Eight threads dial the same target at once, and all must get the same channel, whichever comes
// first.
TEST(AgentConnectionCacheTest, ConcurrentFirstDialsMakeOneConnection) {
  const std::string address = "127.0.0.1:" + std::to_string(ClosedPort()) + "";
  std::vector<std::shared_ptr<grpc::Channel>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop moves on while the thread runs. Each thread
    // writes only its own element, so the vector needs no lock.
    threads.emplace_back([&, i] { got[i] = service::Dial(base::Background(), "dns:///" + address, nullptr).value(); });
  }
  // Joining before the comparison makes every thread's write visible here.
  for (auto& t : threads) t.join();
  for (const auto& channel : got) EXPECT_EQ(channel, got[0]);
}

}  // namespace
}  // namespace cloud::transport::ssa::stream
