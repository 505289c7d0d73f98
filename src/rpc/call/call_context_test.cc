/*
 * Tests how a call answers as a context and what is read out of it as a record of facts.
 * NewCallContext gives a Call two faces: call.ctx, the owner that sets the deadline and finishes,
 * and call.call_context, the view that children, waiters and lookups use. Lookups are checked
 * against parents that change their answers, so a kept answer can be told from one fetched again.
 * The later tests read the same Call through Inbound and callInfo, which fill different fields.
 * The last ones race lookups and finish on several threads, and join those threads before
 * comparing results.
 */
#include "rpc/call/call_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "base/status/proto/message_set.pb.h"
#include "debug/talvex/talvex.h"
#include "debug/trace/span.h"
#include "rpc/call/call.h"
#include "rpc/call/call_info.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

// A parent context whose answers a test changes: what it holds under each key, counting asks.
class ChangingParentOwner final : public base::ContextOwner {
 public:
  std::optional<base::TimePoint> Deadline() const override { return std::nullopt; }
  base::Error Err() const override { return {}; }
  // Returns a pointer into the map. Inserting other keys leaves it valid, but Set on the same key
  // overwrites the value it points at, so a context that kept only this pointer would see the new
  // value.
  const std::any* Value(const void* key) const override {
    std::lock_guard lock(mu_);
    // Counted before the lookup, so an ask that finds nothing counts too.
    ++asks_;
    auto it = values_.find(key);
    return it != values_.end() ? &it->second : nullptr;
  }
  void Set(const void* key, std::any value) {
    std::lock_guard lock(mu_);
    values_[key] = std::move(value);
  }
  // Tests compare two readings of this count; an unchanged count means the lookups between them
  // never reached the parent.
  int asks() const {
    std::lock_guard lock(mu_);
    return asks_;
  }

 private:
  // Mutable because Value is const yet has to lock and count, and several threads may ask at once.
  mutable std::mutex mu_;
  std::unordered_map<const void*, std::any> values_;  // replaced values are kept by the tests
  mutable int asks_ = 0;
};

// A client channel whose facts a test sets.
class CallInfoTestChannel final : public CallChannel {
 public:
  bool alwaysSendCreds() const override { return false; }
  // Not zero, so a test can tell the channel's answer from the 0 reported without a channel.
  std::uint64_t insecureDialUserID() const override { return 42; }
  bool isLocal() const override { return true; }
  const std::string& securityProtocol() const override { return security; }
  const std::string& protocol() const override { return network; }
  // Starts empty, so the channel names no security protocol until a test assigns one.
  std::string security;
  std::string network = "tcp";
};

// A security object with a fixed protocol name, which callInfo is expected to copy into its
// record.
class CallInfoTestAuth final : public CallAuthInfo {
 public:
  std::string Protocol() const override { return "ssl"; }
};

// Builds a status in the RPC space with an empty message. The space matters as much as the code,
// since finish does not read a code from another space as an RPC one.
base::status::Status RpcStatus(base::status::Code code) {
  return base::status::Status(rpcstatus::RPCSpace(), code, "");
}

// With a null parent the context still works: it has no deadline, says so in its text, and carries
// no error until the call finishes.
TEST(CallContextTest, NoDeadline) {
  Call call;
  NewCallContext(call, nullptr);
  EXPECT_EQ(call.call_context->Deadline(), std::nullopt);
  EXPECT_EQ(call.ctx->String(), "rpc.callContext(no deadline)");
  EXPECT_FALSE(call.call_context->Err());
}

TEST(CallContextTest, DeadlineAndItsText) {
  auto clock = std::make_shared<base::FakeClock>();
  Call call;
  // The context takes its time from the parent's clock, so advancing the fake clock changes the
  // remaining time in the text without any sleeping.
  NewCallContext(call, base::Background(clock));
  const base::TimePoint deadline = clock->Now() + std::chrono::milliseconds(1500);
  call.ctx->SetDeadline(deadline);
  EXPECT_EQ(call.call_context->Deadline(), deadline);
  // The bracket holds the time left: with the clock not yet moved, a deadline 1500 ms ahead reads
  // [1.5s]. The .5 before the zone is the deadline's own fraction of a second, so the pattern
  // relies on the fake clock starting on a whole second.
  EXPECT_TRUE(std::regex_match(call.ctx->String(),
                               std::regex(R"(rpc\.callContext\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.5 [-+]\d{4} \S+ \[1\.5s\]\))")))
      << call.ctx->String();
  // Two seconds on, 1.5 s minus 2 s leaves -500 ms. The text goes negative while Err stays empty.
  clock->Advance(std::chrono::seconds(2));
  EXPECT_NE(call.ctx->String().find("[-500ms]"), std::string::npos) << call.ctx->String();
  EXPECT_FALSE(call.call_context->Err()) << "the owner ends the context, not its deadline";
}

// The status given to finish picks the context's error: deadline exceeded in the RPC space gives
// kErrDeadlineExceeded, and the other cases here, success included, give kErrCanceled. The first
// finish decides for good.
TEST(CallContextTest, FinishSetsTheErrorOnce) {
  struct Case {
    const char* name;
    base::status::Status status;
    const base::Sentinel* want;
  };
  const Case cases[] = {
      {"none", base::status::Status(), &base::kErrCanceled},
      {"deadline exceeded", RpcStatus(rpcstatus::kDeadlineExceeded), &base::kErrDeadlineExceeded},
      {"ok", RpcStatus(rpcstatus::kOK), &base::kErrCanceled},
      {"code 4 of another space", base::status::Status(nullptr, 4, ""), &base::kErrCanceled},
  };
  for (const Case& c : cases) {
    Call call;
    NewCallContext(call, base::Background());
    int ended = 0;
    // Registered before finish, so the count shows that ending the context runs the callback, and
    // that a second finish does not run it again.
    base::StopFunc stop = base::AfterDone(call.call_context, [&] { ++ended; });
    auto [child, cancel_child] = base::WithCancel(call.call_context);
    call.ctx->finish(c.status);
    EXPECT_TRUE(base::Is(call.call_context->Err(), *c.want)) << c.name << ": " << call.call_context->Err().message();
    EXPECT_TRUE(base::Is(child->Err(), *c.want)) << c.name << ": children end with the call";
    // A zero wait allows no time for a late end, so the context must already be done when finish
    // returns.
    EXPECT_TRUE(call.call_context->Wait(base::Duration::zero())) << c.name;
    // Tries to change the outcome. After deadline exceeded the second status is OK, which alone
    // would give canceled; after OK it is deadline exceeded.
    call.ctx->finish(RpcStatus(rpcstatus::kDeadlineExceeded == c.status.code() ? rpcstatus::kOK
                                                                                : rpcstatus::kDeadlineExceeded));
    EXPECT_TRUE(base::Is(call.call_context->Err(), *c.want)) << c.name << ": the second finish changed it";
    EXPECT_EQ(ended, 1) << c.name;
    cancel_child();
  }
}

// Builds the owner directly, without NewCallContext, so there is no view to end. finish must cope
// with that and still record the error.
TEST(CallContextTest, FinishOfAnOwnerWithoutItsContextView) {
  Call call;
  callContext owner(&call, nullptr, nullptr);
  owner.finish(base::status::Status());
  EXPECT_TRUE(base::Is(owner.Err(), base::kErrCanceled));
}

// The parent's map is keyed by address, not by the key's text, so lookups have to pass the address
// of these very objects.
inline constexpr debug::contextkey::Key kCallContextTestKnownKey{"test.known"};
inline constexpr debug::contextkey::Key kCallContextTestUnknownKey{"test.unknown"};
inline constexpr debug::contextkey::Key kCallContextTestExtractedKey{"test.extracted"};

// The first answer for a key is kept for the life of the call, and that holds for "nothing there"
// as well. Otherwise a value added to the parent later would show up halfway through a call.
TEST(CallContextTest, ParentAnswersAreKeptTheEmptyOneIncluded) {
  auto owner = std::make_shared<ChangingParentOwner>();
  auto [parent, end_parent] = base::WithOwner(base::Background(), owner);
  owner->Set(&kCallContextTestKnownKey, std::string("first"));
  Call call;
  NewCallContext(call, parent);

  const std::any* known = call.call_context->Value(&kCallContextTestKnownKey);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*known), "first");
  const std::any* unknown = call.call_context->Value(&kCallContextTestUnknownKey);
  // Nothing found may come back as a null pointer or as an empty std::any; callers have to accept
  // both.
  EXPECT_TRUE(unknown == nullptr || !unknown->has_value());
  // Taken after both keys were asked once, so any further ask of the parent raises the count above
  // it.
  const int asks = owner->asks();

  // Overwrites the value in place in the parent's map. Reading "first" afterwards shows that the
  // call holds its own copy and not a pointer into that map.
  owner->Set(&kCallContextTestKnownKey, std::string("second"));
  owner->Set(&kCallContextTestUnknownKey, std::string("late"));
  EXPECT_EQ(std::any_cast<std::string>(*call.call_context->Value(&kCallContextTestKnownKey)), "first");
  const std::any* still_unknown = call.call_context->Value(&kCallContextTestUnknownKey);
  EXPECT_TRUE(still_unknown == nullptr || !still_unknown->has_value());
  EXPECT_EQ(owner->asks(), asks) << "a kept answer asks the parent again";
  end_parent();
}

// More keys than the answers kept in place: each answer, in place or beyond, stays where it
// was first given and keeps its first value.
constexpr debug::contextkey::Key kCallContextTestManyKeys[] = {
    {"test.many0"}, {"test.many1"}, {"test.many2"}, {"test.many3"}, {"test.many4"}, {"test.many5"},
    {"test.many6"}, {"test.many7"}, {"test.many8"}, {"test.many9"}};

// Callers hold on to the pointers Value returns, so storing later answers must not move earlier
// ones. The test asks for ten keys, changes the parent's values, then expects the same addresses
// with the original text behind them.
TEST(CallContextTest, EveryAnswerOfManyKeysStaysWhereItWasGiven) {
  auto owner = std::make_shared<ChangingParentOwner>();
  auto [parent, end_parent] = base::WithOwner(base::Background(), owner);
  for (const auto& key : kCallContextTestManyKeys) owner->Set(&key, std::string(key.String()));
  Call call;
  NewCallContext(call, parent);
  std::vector<const std::any*> first;
  for (const auto& key : kCallContextTestManyKeys) first.push_back(call.call_context->Value(&key));
  for (const auto& key : kCallContextTestManyKeys) owner->Set(&key, std::string("changed"));
  for (std::size_t i = 0; i < std::size(kCallContextTestManyKeys); ++i) {
    const auto& key = kCallContextTestManyKeys[i];
    const std::any* again = call.call_context->Value(&key);
    // Compares addresses, not contents: an equal copy in another place would fail here.
    EXPECT_EQ(again, first[i]) << key.String();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::any_cast<std::string>(*again), key.String());
  }
  end_parent();
}

// With neither a parent nor an extractor for the key, the empty answer is not kept, unlike one a
// parent gave. An extractor registered afterwards is therefore still asked.
TEST(CallContextTest, NoParentAndNoExtractorKeepsNothing) {
  // A key of this run's own: the registry keeps what earlier runs registered.
  const auto* late_key = new debug::contextkey::Key{"test.late"};
  Call call;
  NewCallContext(call, nullptr);
  EXPECT_EQ(call.call_context->Value(late_key), nullptr);
  // Had the empty answer been kept, the extractor registered now would never be asked.
  int runs = 0;
  RegisterContextValueExtractorForTest(late_key, [&](Call& c) {
    ++runs;
    return std::any(c.id);
  });
  // The extractor reads the id when the key is asked for, not when it is registered, so the next
  // lookup gives 5.
  call.id = 5;
  const std::any* value = call.call_context->Value(late_key);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::any_cast<std::uint64_t>(*value), 5u);
  // The extracted answer is now kept: the lookup still gives 5 although the id is 6, and runs
  // stays at 1.
  call.id = 6;
  EXPECT_EQ(std::any_cast<std::uint64_t>(*call.call_context->Value(late_key)), 5u);
  EXPECT_EQ(runs, 1);
}

// Some keys are answered from the call itself, ahead of a value the parent holds under the same
// key.
TEST(CallContextTest, ConstantKeysAnswerFromTheCall) {
  Call call;
  NewCallContext(call, base::WithValue(base::Background(), &debug::talvex::kTalvexKey, std::string("parent's")));
  const std::any* handle = call.call_context->Value(&debug::talvex::kTalvexKey);
  ASSERT_NE(handle, nullptr);
  // The pointer form of any_cast gives null on a type mismatch, so the parent's string would fail
  // the next check. The handle is found but holds a null pointer, which FromContext then reports
  // as null.
  const auto* typed = std::any_cast<std::shared_ptr<const debug::talvex::Handle>>(handle);
  ASSERT_NE(typed, nullptr) << "the stats-tag key answers a handle, not the empty answer";
  EXPECT_EQ(*typed, nullptr);
  EXPECT_EQ(debug::talvex::FromContext(call.call_context), nullptr);
  EXPECT_EQ(debug::trace::SpanFromContext(call.call_context), &call.span);
  EXPECT_EQ(Inbound(base::Background()), nullptr);
  // A value of another type under the inbound key reads as no inbound call; it must not throw.
  EXPECT_EQ(Inbound(base::WithValue(base::Background(), &kInboundCallKey, std::string("other kind"))), nullptr);
}

// Inbound finds the view of a call through its context. The view reads the call's own fields, and
// ModifyRespExt creates the response extension on first use.
TEST(CallContextTest, InboundView) {
  Call server;
  server.id = 31;
  server.req = std::make_unique<RPC_Request>();
  server.req->set_method("/pkg.Svc/Get");
  server.req->set_package_name("pkg");
  server.signed_ = true;
  server.remote_addr = "127.0.0.1:9";
  NewCallContext(server, nullptr);
  InboundCall* view = Inbound(server.call_context);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ID(), std::make_pair(std::uint64_t{31}, true));
  // The id is printed as sixteen hex digits: 31 is 1f, padded with zeros.
  EXPECT_EQ(view->String(), "rpc.InboundCall(/pkg.Svc/Get, #000000000000001f, inbound)");
  EXPECT_EQ(view->PackageName(), "pkg");
  EXPECT_TRUE(view->Signed());
  EXPECT_EQ(view->RemoteAddr(), std::make_pair(std::string("127.0.0.1:9"), true));

  EXPECT_EQ(server.resp_ext, nullptr);
  view->ModifyRespExt([](proto2::bridge::MessageSet& set) { set.mutable_unknown_fields()->AddVarint(9, 1); });
  ASSERT_NE(server.resp_ext, nullptr);
  EXPECT_EQ(server.resp_ext->unknown_fields().field_count(), 1);

  // An outgoing call made with the handler's context finds the incoming one.
  CallInfoTestChannel channel;
  Call outgoing;
  outgoing.client = &channel;
  outgoing.service = "S";
  outgoing.method_name = "M";
  outgoing.InternalSetContext(server.call_context);
  // The incoming method "/pkg.Svc/Get" is split at its last slash into service "pkg.Svc" and
  // method "Get".
  EXPECT_EQ(outgoing.incomingEndpointRPCInfo(), std::make_pair(std::string("pkg.Svc"), std::string("Get")));
  NewCallContext(outgoing, server.call_context);
  // The outgoing call's own view hides the server's, so Inbound gives the nearest call. Its name
  // is built from service "S" and method "M", as it has no request header.
  EXPECT_EQ(Inbound(outgoing.call_context)->Method(), "/S.M");
  EXPECT_EQ(Context(&outgoing), server.call_context) << "a client call's context is its parent";

  // Without a context there is no incoming call to find, and both parts come back empty.
  Call bare;
  EXPECT_EQ(bare.incomingEndpointRPCInfo(), std::make_pair(std::string(), std::string()));
}

inline constexpr debug::contextkey::Key kCallContextTestImportedKey{"test.imported"};
inline constexpr debug::contextkey::Key kCallContextTestRefusedKey{"test.refused"};

// Importers move values from a parent context into the call's fields. A null parent, or one
// without the keys, is no error and leaves the call unchanged, while an importer's error is handed
// back to the caller.
TEST(CallContextTest, CopyContextValuesIntoCall) {
  RegisterContextValueImporterForTest(&kCallContextTestImportedKey, [](Call& call, const std::any& value) {
    call.delegated_role = std::any_cast<std::string>(value);
    return base::Error();
  });
  RegisterContextValueImporterForTest(&kCallContextTestRefusedKey, [](Call&, const std::any& value) {
    return base::Error("refused " + std::any_cast<std::string>(value));
  });
  Call call;
  EXPECT_FALSE(copyContextValuesIntoCall(nullptr, call));
  EXPECT_FALSE(copyContextValuesIntoCall(base::Background(), call)) << "the parent holds none of the keys";
  EXPECT_EQ(call.delegated_role, "");

  base::ContextPtr parent = base::WithValue(base::Background(), &kCallContextTestImportedKey, std::string("role"));
  EXPECT_FALSE(copyContextValuesIntoCall(parent, call));
  EXPECT_EQ(call.delegated_role, "role");

  Call refused;
  // Derived from the earlier parent, so it holds both keys; the refusal must come through although
  // the other import succeeds.
  parent = base::WithValue(parent, &kCallContextTestRefusedKey, std::string("this"));
  EXPECT_EQ(copyContextValuesIntoCall(parent, refused).message(), "refused this");
}

// The request header is a pointer that may be null, while the response is part of the call. Both
// an absent header and an absent field give 0, and the differing values 4 and 3 would expose a
// mix-up of the two sides.
TEST(CallInfoTest, PayloadFormats) {
  Call call;
  EXPECT_EQ(GetPayloadFormat(call, true), 0) << "no request header";
  EXPECT_EQ(GetPayloadFormat(call, false), 0);
  call.req = std::make_unique<RPC_Request>();
  EXPECT_EQ(GetPayloadFormat(call, true), 0) << "no field";
  call.req->set_payload_format(4);
  call.resp.set_payload_format(3);
  EXPECT_EQ(GetPayloadFormat(call, true), 4);
  EXPECT_EQ(GetPayloadFormat(call, false), 3);
}

// Gives the fields mostly distinct values so that a wrongly copied one shows, then reads the
// record without a channel and with one.
TEST(CallInfoTest, FactsOfACallWithAndWithoutAChannel) {
  CallInfoTestAuth auth;
  Call call;
  call.start = base::TimePoint(std::chrono::seconds(100));
  call.elapsed = std::chrono::seconds(2);
  call.server_start = base::TimePoint(std::chrono::seconds(101));
  call.server_elapsed = std::chrono::seconds(1);
  call.elapsed_on_send = std::chrono::milliseconds(3);
  call.request_len = 10;
  call.resp_len = 20;
  call.effective_qos = host::netqos::Class(2);
  call.wire_in_bytes = 30;
  call.wire_out_bytes = 40;
  call.remote_addr = "127.0.0.1:1";
  call.remote_peer.User = "alice";
  call.id = 77;
  call.span.TraceID = 88;
  call.span.ParentID = 99;
  call.span.Mask = 0x8000;
  // The object lives on the stack, so the deleter does nothing; the default one would try to free
  // it.
  call.auth_info = std::shared_ptr<CallAuthInfo>(&auth, [](CallAuthInfo*) {});
  call.signed_ = true;
  call.req = std::make_unique<RPC_Request>();
  call.req->set_criticality(2);
  call.streaming = true;
  call.setAsRequestAttempt();

  rpctypes::CallInfo info = callInfo(call);
  EXPECT_EQ(info.Start, call.start);
  EXPECT_EQ(info.Elapsed, call.elapsed);
  EXPECT_EQ(info.ServerStart, call.server_start);
  EXPECT_EQ(info.ServerElapsed, call.server_elapsed);
  EXPECT_EQ(info.ElapsedOnSend, call.elapsed_on_send);
  EXPECT_EQ(info.RequestLen, 10);
  EXPECT_EQ(info.RespLen, 20);
  EXPECT_EQ(info.QOS, 2);
  EXPECT_EQ(info.WireInBytes, 30);
  EXPECT_EQ(info.WireOutBytes, 40);
  EXPECT_EQ(info.RemoteAddr, "127.0.0.1:1");
  EXPECT_EQ(info.RemotePeer.User, "alice");
  EXPECT_EQ(info.RequestID, 77u);
  // The parent id 99 and the streaming flag were set above, yet callInfo leaves these fields at
  // their defaults. The inbound view's Info reports them.
  EXPECT_EQ(info.ParentRequestID, 0u);
  EXPECT_EQ(info.TraceID, 88u);
  EXPECT_TRUE(info.TracingEnabled);
  EXPECT_FALSE(info.Streaming);
  EXPECT_EQ(info.Protocol, "ssl");
  EXPECT_EQ(static_cast<int>(info.SecurityLevel), 1);
  EXPECT_EQ(info.LegacyStreamType, 0);
  EXPECT_EQ(info.Criticality, 2);
  EXPECT_TRUE(info.IsRequestAttempt);
  // Without a channel the three channel fields keep their defaults, so a false
  // IsSecurityProtocolEmpty does not mean that a protocol was named.
  EXPECT_EQ(info.InsecureDialUserID, 0u);
  EXPECT_FALSE(info.IsLocal);
  EXPECT_FALSE(info.IsSecurityProtocolEmpty) << "no channel";

  CallInfoTestChannel channel;
  call.client = &channel;
  info = callInfo(call);
  EXPECT_EQ(info.InsecureDialUserID, 42u);
  EXPECT_TRUE(info.IsLocal);
  EXPECT_TRUE(info.IsSecurityProtocolEmpty);
  // The record is a snapshot, so callInfo has to be called again to see the channel's new
  // protocol.
  channel.security = "ssl";
  EXPECT_FALSE(callInfo(call).IsSecurityProtocolEmpty);

  struct MaskCase {
    std::uint32_t mask;
    bool want;
  };
  // Either bit of 0x8001 is enough: 1 and 0x8000 each leave a bit set, while 0x10 & 0x8001 is 0.
  for (const MaskCase& c : {MaskCase{0, false}, MaskCase{1, true}, MaskCase{0x10, false}, MaskCase{0x8000, true}}) {
    call.span.Mask = c.mask;
    EXPECT_EQ(callInfo(call).TracingEnabled, c.want) << c.mask;
  }
}

// The inbound record differs from callInfo's: it carries the parent id and the streaming facts,
// and leaves the server's elapsed time and the attempt mark at their defaults even though the call
// has both.
TEST(CallInfoTest, InboundInfo) {
  auto clock = std::make_shared<base::FakeClock>();
  Call server;
  server.start = clock->Now();
  server.server_elapsed = std::chrono::seconds(1);
  server.span.ParentID = 99;
  server.streaming = true;
  server.setAsRequestAttempt();
  NewCallContext(server, base::Background(clock));
  clock->Advance(std::chrono::seconds(3));
  rpctypes::CallInfo info = Inbound(server.call_context)->Info();
  EXPECT_EQ(info.Elapsed, std::chrono::seconds(3)) << "now minus the start while no elapsed time is recorded";
  EXPECT_EQ(info.ParentRequestID, 99u);
  EXPECT_TRUE(info.Streaming);
  EXPECT_EQ(info.LegacyStreamType, 1);
  EXPECT_EQ(info.ServerElapsed, base::Duration::zero());
  EXPECT_FALSE(info.IsRequestAttempt);
  // A recorded elapsed time takes precedence over the clock: 1 s is reported although 3 s have
  // passed since the start.
  server.elapsed = std::chrono::seconds(1);
  EXPECT_EQ(Inbound(server.call_context)->Info().Elapsed, std::chrono::seconds(1));
}

inline constexpr debug::contextkey::Key kCallContextTestRacedKey{"test.raced"};

// A parent that answers every ask with a new number.
class CountingParentOwner final : public base::ContextOwner {
 public:
  std::optional<base::TimePoint> Deadline() const override { return std::nullopt; }
  base::Error Err() const override { return {}; }
  const std::any* Value(const void*) const override {
    std::lock_guard lock(mu_);
    // The number is the count of earlier answers, so the first is 0. Each value has its own
    // allocation, so returned pointers survive the vector growing.
    answers_.push_back(std::make_unique<std::any>(static_cast<int>(answers_.size())));
    return answers_.back().get();
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::unique_ptr<std::any>> answers_;
};

// Several threads may find the key unanswered and ask the parent, getting say 0 and 1. One answer
// is stored, and an asker that lost the race must return that one and not its own. Which number
// wins is left open.
TEST(CallContextConcurrencyTest, FirstAskersAllReceiveTheFirstStoredAnswer) {
  auto [parent, end_parent] = base::WithOwner(base::Background(), std::make_shared<CountingParentOwner>());
  Call call;
  NewCallContext(call, parent);
  constexpr int kAskers = 8;
  std::vector<int> seen(kAskers, -1);
  // Holds the threads until all have been created, so that their first lookups overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed; the joins come before the reads.
      seen[i] = std::any_cast<int>(*call.call_context->Value(&kCallContextTestRacedKey));
    });
  }
  go = true;
  for (auto& t : askers) t.join();
  for (int v : seen) EXPECT_EQ(v, seen[0]);
  end_parent();
}

// Fills the call's store from several directions at once. The askers must agree on the address of
// each answer as well as its text, even where they met the keys in a different order.
TEST(CallContextConcurrencyTest, AskersOfManyKeysInEveryOrderAllReceiveTheSameAnswers) {
  auto owner = std::make_shared<ChangingParentOwner>();
  auto [parent, end_parent] = base::WithOwner(base::Background(), owner);
  for (const auto& key : kCallContextTestManyKeys) owner->Set(&key, std::string(key.String()));
  Call call;
  NewCallContext(call, parent);
  constexpr std::size_t kKeys = std::size(kCallContextTestManyKeys);
  constexpr int kAskers = 6;
  std::vector<std::vector<const std::any*>> seen(kAskers, std::vector<const std::any*>(kKeys));
  std::atomic<bool> go{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < kAskers; ++i) {
    askers.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t n = 0; n < kKeys; ++n) {
        // Even askers go forward from their own number and wrap, so asker 2 takes keys 2 to 9,
        // then 0 and 1. Odd askers go backward from 9 to 0.
        const std::size_t k = i % 2 == 0 ? (n + static_cast<std::size_t>(i)) % kKeys : kKeys - 1 - n;
        const std::any* answer = call.call_context->Value(&kCallContextTestManyKeys[k]);
        // Filed by key, not by the order of asking, so the rows of different askers can be
        // compared directly.
        seen[i][k] = answer;
        if (answer == nullptr || std::any_cast<std::string>(*answer) != kCallContextTestManyKeys[k].String()) {
          ADD_FAILURE() << "asker " << i << " key " << k;
        }
      }
    });
  }
  go = true;
  for (auto& t : askers) t.join();
  for (int i = 1; i < kAskers; ++i) EXPECT_EQ(seen[i], seen[0]) << "asker " << i;
  end_parent();
}

// Three finishers, three waiters and three readers run at once. The finishers pass the same
// status, so the expected error does not depend on who comes first, and the callback must still
// run once.
TEST(CallContextConcurrencyTest, FinishRacingErrAndDone) {
  Call call;
  NewCallContext(call, base::Background());
  std::atomic<int> ended{0};
  base::StopFunc stop = base::AfterDone(call.call_context, [&] { ended.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { call.ctx->finish(RpcStatus(rpcstatus::kDeadlineExceeded)); });
    threads.emplace_back([&] {
      // Blocks until one of the finishers ends the context, and must then return the final error,
      // never an empty one.
      base::Error err = call.call_context->WaitDone();
      EXPECT_TRUE(base::Is(err, base::kErrDeadlineExceeded)) << err.message();
    });
    threads.emplace_back([&] {
      base::Error err = call.call_context->Err();
      // This read may come before or after the finish, so an empty error is fine, but no other
      // error may ever be seen.
      EXPECT_TRUE(!err || base::Is(err, base::kErrDeadlineExceeded)) << err.message();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ended.load(), 1);
}

}  // namespace
}  // namespace rpc
