// StringSet: an option whose value is a set of texts, given on the command line as a
// comma-separated list ("-flagz_enabled_flags=a,b").
//
// Setting it from text replaces the set with the pieces split at every ","; an empty text is the
// empty set, and empty pieces add the empty text. It prints its members sorted, joined by ",".
// Safe to read from any thread while another sets it.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/flag/cell.h"
#include "base/flag/value.h"

namespace debug::varz {

class StringSet final : public base::flag::Value {
 public:
  std::any Get() const override { return members_.Load(); }
  base::Error Set(std::string_view text) override;
  std::string String() const override;

  bool Contains(std::string_view member) const;
  bool Empty() const;

 private:
  base::flag::Cell<std::set<std::string, std::less<>>> members_;
};

}  // namespace debug::varz
