#include "debug/ctxlog/ctxlog.h"

#include <gtest/gtest.h>

#include <string>

#include "base/context.h"
#include "debug/detach/detach.h"

namespace debug {
namespace {

// Detaching marks the registry as used for the whole process, so it runs in a child.
TEST(CtxlogDeathTest, ValuesSurviveADetach) {
  EXPECT_EXIT(
      {
        ctxlog::Init();
        for (const auto* key : {&ctxlog::kCustomLoggerContext, &ctxlog::kLogTrackingContext,
                                &ctxlog::kLogQuietingContext}) {
          base::ContextPtr ctx = base::WithValue(base::Background(), key, std::string("setting"));
          const auto* preserve = debug::detach::LookupForDetach(key);
          if (preserve == nullptr) std::_Exit(3);
          debug::detach::Preserved kept = (*preserve)(*ctx->Value(key));
          if (!kept.value || std::any_cast<std::string>(*kept.value) != "setting" || kept.cleanup) std::_Exit(4);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace debug
