// The main of the tests whose clients find the TestCA among gRPC's default roots, which gRPC
// reads once per process: the variable naming them is set before any test runs.
#include <gtest/gtest.h>

#include "cloud/kms/testing/fake_kms.h"

int main(int argc, char** argv) {
  cloud::kms::testing::TrustTestCAByDefault();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
