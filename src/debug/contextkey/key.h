// contextkey::Key: the key under which a package stores its value in a request's Context.
//
// A key is always used by address: each owning package declares one Key at namespace scope
// (`inline constexpr contextkey::Key kSpanKey{"*trace.Span"};`) and stores and looks up its
// value under `&kSpanKey`, so two keys with the same comment are still different keys.
#pragma once

#include <string>
#include <string_view>

namespace debug::contextkey {

struct Key {
  std::string_view comment;

  // "contextkey.Key{<comment>}".
  std::string String() const;
};

}  // namespace debug::contextkey
