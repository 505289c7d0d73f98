#include "base/importpath/importpath.h"

#include <gtest/gtest.h>

namespace base::importpath {
namespace {
}  // namespace
}  // namespace base::importpath
