// Client interceptors: which hooks run, which Action is chosen and kept, how a proposed delay
// ends on the call's context (a fake clock), and the call-data operations.
#include "rpc/observability/interceptors/intercept/intercept.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/status/errors.h"
#include "base/status/proto/message_set.pb.h"
#include "base/status/status.h"
#include "base/status/testdata/test_extension.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::interceptors::intercept {
namespace {

using namespace std::chrono_literals;

// The texts are literals, which matters because Params keeps only views of them.
Params paramsWith(base::ContextPtr ctx) { return Params(1, "pkg", "Svc", "Do", false, std::move(ctx), "dns:///x"); }

// The three points run through one driver so that every rule is checked at each of them.
enum class Point { kStart, kSend, kReceive };

// What the Hand function returned beside what the attachment kept; the two differ when a delay is
// cut short.
struct PointRun {
  ActionPtr result;
  ActionPtr stored;
};

// Runs `actions` (one hook each, in order; `calls` counts the hooks that ran) at `point`.
PointRun runAt(Point point, const Params& params, const std::vector<ActionPtr>& actions, int* calls) {
  // A fresh attachment for each run, so a stored Action can only come from the hooks of that run.
  auto attachment = std::make_shared<SharedAttachment>();
  switch (point) {
    case Point::kStart: {
      std::vector<StartHook> hooks;
      for (const ActionPtr& a : actions) hooks.push_back([a, calls](const Params&, StartCallData&) { ++*calls; return a; });
      // Declared before the call data, which keeps a pointer to it.
      std::unique_ptr<proto2::bridge::MessageSet> slot;
      StartCallData data(nullptr, &slot, attachment);
      // Braces evaluate their items left to right, so the slot is read after the hooks have run.
      // The same order matters at the other two points.
      return {HandClientStart(params, data, hooks), attachment->GetClientStartAction()};
    }
    case Point::kSend: {
      std::vector<SendHook> hooks;
      for (const ActionPtr& a : actions) hooks.push_back([a, calls](const Params&, SendCallData&) { ++*calls; return a; });
      SendCallData data(nullptr, nullptr, 0, host::netqos::BE1, nullptr, attachment);
      return {HandClientSend(params, data, hooks), attachment->GetClientSendAction()};
    }
    case Point::kReceive: {
      std::vector<ReceiveHook> hooks;
      for (const ActionPtr& a : actions) {
        hooks.push_back([a, calls](const Params&, ReceiveCallData&) { ++*calls; return a; });
      }
      // Empty braces give Fields its defaults: null pointers, no talvex handle and a default
      // status.
      ReceiveCallData data({}, attachment);
      return {HandClientReceive(params, data, hooks), attachment->GetClientReceiveAction()};
    }
  }
  return {};
}

const Point kPoints[] = {Point::kStart, Point::kSend, Point::kReceive};

// A null `error` gives an Action that carries no error, for cases where only the delay matters.
ActionPtr action(const char* error, base::Duration delay = {}) {
  return std::make_shared<const Action>(error ? base::Error(error) : base::Error(), delay);
}

class InterceptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rpcstatus::Init(); }
};

TEST_F(InterceptTest, EveryHookRunsAndTheFirstActionIsChosen) {
  const ActionPtr a = action("a");
  const ActionPtr b = action("b");
  for (Point p : kPoints) {
    SCOPED_TRACE(static_cast<int>(p));
    int calls = 0;
    // The leading null shows that a hook without an Action is passed over, and the count of 3 that
    // b's hook still runs after a is chosen. Comparing pointers proves that the very same Action
    // comes back, not an equal one.
    const PointRun run = runAt(p, paramsWith(base::Background()), {nullptr, a, b}, &calls);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(run.result, a);
    EXPECT_EQ(run.stored, a);

    calls = 0;
    const PointRun none = runAt(p, paramsWith(base::Background()), {nullptr, nullptr}, &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(none.result, nullptr);
    EXPECT_EQ(none.stored, nullptr);
  }
}

TEST_F(InterceptTest, ProcessHooksRunBeforeTheChannelsOwn) {
  std::vector<std::string> order;
  ProcessHooks process;
  process.ClientSend.push_back([&](const Params&, SendCallData&) { order.push_back("process"); return ActionPtr(); });
  // Replaces all the process-wide lists at once, so the sizes checked below are exact: one send
  // hook and no start hook.
  ProcessHooks old = SetProcessHooksForTest(std::move(process));

  Interceptor empty;
  Interceptor channel;
  channel.ClientSend.push_back([&](const Params&, SendCallData&) { order.push_back("channel"); return ActionPtr(); });
  // A null interceptor and one with empty lists must both fall back to the process-wide list
  // alone.
  EXPECT_EQ(GetClientSend(nullptr).size(), 1u);
  EXPECT_EQ(GetClientSend(&empty).size(), 1u);
  EXPECT_TRUE(GetClientStart(&empty).empty());

  SendCallData data(nullptr, nullptr, 0, host::netqos::BE1, nullptr, std::make_shared<SharedAttachment>());
  EXPECT_EQ(HandClientSend(paramsWith(base::Background()), data, GetClientSend(&channel)), nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"process", "channel"}));
  // The process hook holds a reference to the local `order`, so it must be out of the process-wide
  // list before this test returns.
  SetProcessHooksForTest(std::move(old));
}

TEST_F(InterceptTest, ADelayCutShortByTheContext) {
  struct Case {
    const char* name;
    bool cancel;  // else the context's deadline passes
    rpcstatus::Code code;
  };
  const Case cases[] = {{"cancelled", true, rpcstatus::kCancelled}, {"deadline", false, rpcstatus::kDeadlineExceeded}};
  for (const Case& c : cases) {
    for (Point p : kPoints) {
      SCOPED_TRACE(std::string(c.name) + " at point " + std::to_string(static_cast<int>(p)));
      auto clock = std::make_shared<base::FakeClock>();
      // Both contexts run on the fake clock. The first ends only when cancelled, the second once
      // 1s has passed.
      auto [ctx, cancel] = c.cancel ? base::WithCancel(base::Background(clock))
                                    : base::WithTimeout(base::Background(clock), 1s);
      // Longer than the 1s the driver advances, so the delay cannot run out by itself and only the
      // context can end the wait.
      const ActionPtr delayed = action(nullptr, 2s);
      // The wait blocks the thread that runs the hooks, so another thread has to move the clock.
      // It takes its own copy of `cancel`, which the test calls again after the join.
      std::jthread driver([&, cancel = cancel] {
        clock->AwaitWaiters(1);
        clock->Advance(1s);
        if (c.cancel) cancel();
      });
      int calls = 0;
      const PointRun run = runAt(p, paramsWith(ctx), {delayed}, &calls);
      driver.join();
      cancel();
      // Holds at all three points, because the choice is stored before the wait starts.
      EXPECT_EQ(run.stored, delayed);
      // Start and send drop the Action when the context ends, so there is no status to inspect for
      // them.
      if (p != Point::kReceive) {
        EXPECT_EQ(run.result, nullptr);
        continue;
      }
      ASSERT_NE(run.result, nullptr);
      // Receive must build a new Action instead of handing back the delayed one, which carries no
      // error and would hide that the context ended.
      EXPECT_NE(run.result, delayed);
      EXPECT_EQ(run.result->GetProposeDelay(), base::Duration::zero());
      const auto [st, ok] = base::status::FromError(run.result->GetError());
      ASSERT_TRUE(ok);
      EXPECT_EQ(st.SpaceName(), "RPC");
      EXPECT_EQ(st.code(), c.code);
      // The text is the context error's own message, passed into the status unchanged.
      EXPECT_EQ(st.message(), c.cancel ? "context canceled" : "context deadline exceeded");
    }
  }
}

TEST_F(InterceptTest, ADelayThatRunsOutKeepsTheAction) {
  for (Point p : kPoints) {
    SCOPED_TRACE(static_cast<int>(p));
    auto clock = std::make_shared<base::FakeClock>();
    const ActionPtr delayed = action("fail after the wait", 2s);
    std::jthread driver([&] {
      // Only this thread moves the clock. Advancing before the wait has begun would leave the full
      // 2s still to run, and the test would hang.
      clock->AwaitWaiters(1);
      clock->Advance(2s);
    });
    int calls = 0;
    const PointRun run = runAt(p, paramsWith(base::Background(clock)), {delayed}, &calls);
    driver.join();
    // Once the full 2s have passed, the chosen Action itself is returned, with its error intact
    // for the caller to fail with.
    EXPECT_EQ(run.result, delayed);
    EXPECT_EQ(run.result->GetError().message(), "fail after the wait");
  }
}

TEST_F(InterceptTest, SetReqExtAddsEachExtensionOnce) {
  std::unique_ptr<proto2::bridge::MessageSet> slot;
  StartCallData data(nullptr, &slot, std::make_shared<SharedAttachment>());
  const auto* ext = base::status::testing::Payload::descriptor()->FindExtensionByName("message_set_extension");
  ASSERT_NE(ext, nullptr);
  base::status::testing::Payload first;
  first.set_note("first");
  // An error converts to true when set, so false here means success.
  EXPECT_FALSE(data.SetReqExt(ext, first));
  ASSERT_NE(slot, nullptr);
  // The getter reads through to the caller's slot, so a set made by SetReqExt is visible from both
  // sides.
  EXPECT_EQ(data.GetReqExt(), slot.get());

  base::status::testing::Payload second;
  second.set_note("second");
  const base::Error err = data.SetReqExt(ext, second);
  const auto [st, ok] = base::status::FromError(err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(st.CanonicalCode(), 6);
  EXPECT_EQ(st.message(),
            "intercept: setting already-present extension base.status.testing.Payload.message_set_extension on "
            "request");
  // The refusal comes before any copying, so the first message is still in place.
  EXPECT_EQ(slot->GetExtension(base::status::testing::Payload::message_set_extension).note(), "first");

  // A message of another type than the extension's is refused, not copied.
  const auto* other = base::status::testing::OtherPayload::descriptor()->FindExtensionByName("message_set_extension");
  // `first` is a Payload while this extension holds an OtherPayload, so the type check refuses it
  // before the set is touched.
  EXPECT_TRUE(data.SetReqExt(other, first));
  EXPECT_FALSE(slot->HasExtension(base::status::testing::OtherPayload::message_set_extension));
}

TEST_F(InterceptTest, RemotePeerAndAttributes) {
  SendCallData data(nullptr, nullptr, 9, host::netqos::AF2, nullptr, std::make_shared<SharedAttachment>());
  rpctypes::Peer alice;
  alice.User = "alice";
  rpctypes::Peer bob;
  bob.User = "bob";
  EXPECT_FALSE(data.SetRemotePeer(alice));
  EXPECT_EQ(data.SetRemotePeer(bob).message(), "RemotePeer is already set, should only be set once");
  // Must stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(data.GetRemotePeer());
  EXPECT_EQ(data.GetRemotePeer()->User, "alice");
  // The call data was built with a null talvex handle, which gives an empty list of tags.
  EXPECT_TRUE(data.GetTalvexTag().empty());

  static const AttrKey kOne{"k"};
  // Same label, different address: a value stored under kOne must not be found through this key.
  static const AttrKey kSameLabel{"k"};
  SharedAttachment attachment;
  EXPECT_EQ(attachment.GetAttr(&kOne), nullptr);
  // A null key is dropped before the map is even created, so the lookup below finds nothing.
  attachment.SetAttr(nullptr, 1);
  EXPECT_EQ(attachment.GetAttr(nullptr), nullptr);
  attachment.SetAttr(&kOne, 1);
  // Setting a key again replaces its value, so 2 is read back and not 1.
  attachment.SetAttr(&kOne, 2);
  ASSERT_NE(attachment.GetAttr(&kOne), nullptr);
  EXPECT_EQ(std::any_cast<int>(*attachment.GetAttr(&kOne)), 2);
  EXPECT_EQ(attachment.GetAttr(&kSameLabel), nullptr);
}

}  // namespace
}  // namespace rpc::observability::interceptors::intercept
