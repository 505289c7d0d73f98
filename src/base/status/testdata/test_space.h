// A registered space for tests: "TEST", code 1 "ONE" maps to 5 (NOT_FOUND), code 2 "TWO" maps
// to 14 (UNAVAILABLE), every other code has no text and maps to 2 (UNKNOWN).
#pragma once

#include <mutex>

#include "base/status/init.h"
#include "base/status/space.h"
#include "base/status/status.h"

namespace base::status::test_space {

class TestSpace final : public Space {
 public:
  Code CanonicalCode(const Status& status) const override {
    switch (status.code()) {
      case 1: return kNotFound;
      case 2: return kUnavailable;
      default: return kUnknown;
    }
  }
  std::string CodeText(Code code) const override {
    switch (code) {
      case 1: return "ONE";
      case 2: return "TWO";
      default: return "";
    }
  }
  std::string Name() const override { return "TEST"; }
};

// The registered test space (registers it, and the generic space, on first use).
inline const SpacePtr& TestSpaceRef() {
  static const auto* space = [] {
    Init();
    auto* s = new SpacePtr(std::make_shared<TestSpace>());
    RegisterSpace(*s);
    return s;
  }();
  return *space;
}

}  // namespace base::status::test_space
