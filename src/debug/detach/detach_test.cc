/*
 * Checks the text and identity of context keys, and that the registry of preserve functions
 * replaces an entry and then closes.
 */
#include "debug/detach/detach.h"

#include <gtest/gtest.h>

#include "debug/contextkey/key.h"

namespace debug {
namespace {

constexpr contextkey::Key kFirst{"talvex"};
// Same text as kFirst but another object: the registry goes by address, so kFirst's function must
// not be found under kTwin.
constexpr contextkey::Key kTwin{"talvex"};
constexpr contextkey::Key kEmpty{""};

TEST(ContextKeyTest, StringAndIdentity) {
  EXPECT_EQ(kFirst.String(), "contextkey.Key{talvex}");
  EXPECT_EQ(kEmpty.String(), "contextkey.Key{}");
  EXPECT_NE(static_cast<const void*>(&kFirst), static_cast<const void*>(&kTwin));
}

TEST(DetachDeathTest, RegisterAfterDetachAborts) {
  // The block runs in a child process, so the closed registry does not reach other tests. An
  // abort() inside it prints no matching message and fails the test too.
  EXPECT_DEATH(
      {
        detach::RegisterPreserveFunc(&kFirst, [](const std::any& v) { return detach::Preserved{v, {}}; });
        detach::RegisterPreserveFunc(&kFirst, [](const std::any&) { return detach::Preserved{}; });
        const auto* fn = detach::LookupForDetach(&kFirst);
        if (fn == nullptr || (*fn)(std::any(1)).value.has_value()) std::abort();  // replaced
        if (detach::LookupForDetach(&kTwin) != nullptr) std::abort();
        detach::RegisterPreserveFunc(&kTwin, [](const std::any&) { return detach::Preserved{}; });
      },
      "detach.RegisterPreserveFunc called after detach.FromContext");
}

}  // namespace
}  // namespace debug
