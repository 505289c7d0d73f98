// ScopedEnv lives in the cloud test kit (cloud/testing/scoped_env.h); this name stays for tests
// written before it moved there.
#pragma once

#include "cloud/testing/scoped_env.h"

namespace cloud::transport::ssa::testing {
using ::cloud::testing::ScopedEnv;
}  // namespace cloud::transport::ssa::testing
