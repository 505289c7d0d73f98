// base::Result<T>: the value of a call that can fail, or the base::Error that says why.
//
// It is std::expected<T, base::Error>. Return a failure as `return std::unexpected(err);`
// or, shorter, `return base::Fail(err)`.
#pragma once

#include <expected>
#if !defined(__cpp_lib_expected)
// clang 14 (used for the libFuzzer builds only) cannot see libstdc++ 12's std::expected.
#include "base/internal/expected_fallback.h"
#endif

#include "base/error.h"

namespace base {

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace base
